// What the file view shows besides the items: placeholders while the first items load, the load
// error, the empty folder or search, and the buttons that draw or load more.
import { formatNumber } from "../format";
import type { Listing } from "./useListing";
import type { Search } from "./useSearch";

export function ListingNotes({ listing, search }: { listing: Listing; search: Search }) {
  const { loading, loadError, drawn, shown, searchInfo } = listing;
  return (
    <>
      {loading && drawn.length === 0 && (
        <div className="placeholders" aria-hidden="true">
          {Array.from({ length: 12 }, (_, index) => (
            <span key={index} className="placeholder" />
          ))}
        </div>
      )}
      {loadError !== null && (
        <div className="view-note">
          <h2>Dieser Ordner konnte nicht geöffnet werden</h2>
          <p className="view-error">{loadError}</p>
          <button type="button" className="text-button" onClick={listing.reload}>
            Erneut versuchen
          </button>
        </div>
      )}
      {!loading && loadError === null && drawn.length === 0 && (
        <div className="view-note">
          {listing.searching ? (
            <>
              <h2>Keine passenden Dateien</h2>
              <p>Andere Suchbegriffe oder Filter ausprobieren.</p>
              {search.filtersSet && (
                <button type="button" className="text-button" onClick={search.clearFilters}>
                  Filter zurücksetzen
                </button>
              )}
            </>
          ) : (
            <>
              <h2>Dieser Ordner ist leer</h2>
              <p>Dateien hierher ziehen, um sie hinzuzufügen.</p>
            </>
          )}
        </div>
      )}
      {shown.length > drawn.length && (
        <button type="button" className="text-button more-button" onClick={listing.showMore}>
          Mehr anzeigen ({formatNumber(drawn.length)} von {formatNumber(shown.length)})
        </button>
      )}
      {searchInfo?.hasMore === true && shown.length <= drawn.length && (
        <button type="button" className="text-button more-button" disabled={listing.loadingMore} onClick={listing.loadMore}>
          {listing.loadingMore ? "Wird geladen…" : `Weitere laden (${formatNumber(listing.items.length)} von ${formatNumber(searchInfo.total)})`}
        </button>
      )}
    </>
  );
}
