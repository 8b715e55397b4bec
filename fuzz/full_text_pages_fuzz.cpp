// libFuzzer target of the full-text page decoders: any bytes as a leaf page (looked up for a
// term, and read as the page a doclist runs on into), and as a doclist. The file they come from
// can be damaged, so the decoders must neither read past the bytes (the sanitizers watch) nor
// hand out places outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/index/full_text_pages.h"

using namespace diver::files::index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> page(data, size);
  const unsigned char term[] = {'0', 'a', 'b', 'c'};
  const TermOnPage found = find_term(page, term);
  if (found.kind == TermOnPage::Kind::Found && (found.start > found.end || found.end > size))
    std::abort();
  const PageContinuation next = continuation(page);
  if (next.ok &&
      (next.end < 4 || next.end > size ||
       (next.first_rowid != 0 && (next.first_rowid < 4 || next.first_rowid >= next.end))))
    std::abort();

  // The bytes as one doclist whose first rowid is whole, its middle one too.
  DoclistBytes doclist;
  doclist.append(page.first(size / 2), true);
  doclist.append(page.subspan(size / 2), size > 0, 0);
  RowList rows;
  if (decode_rows(doclist, 0, rows)) {
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      const PlacesAt at = rows.places[i];
      if (std::size_t{at.offset} + at.length > doclist.bytes.size()) std::abort();
      if (i > 0 && rows.rows[i] <= rows.rows[i - 1]) std::abort();
      std::vector<std::uint64_t> places;
      if (decode_places(std::span(doclist.bytes).subspan(at.offset, at.length), places))
        for (std::size_t k = 1; k < places.size(); ++k)
          if (places[k] < places[k - 1]) std::abort();
    }
  }
  const std::vector<std::int64_t> only = {1, 5, 300};
  RowList some;
  (void)decode_rows(doclist, 0, some, &only);
  (void)merge_newest_first({rows, some});
  // The same bytes as two segments' doclists, read as one term.
  RowList both;
  if (decode_term({doclist, doclist}, both, &only))
    for (std::size_t i = 1; i < both.rows.size(); ++i)
      if (both.rows[i] <= both.rows[i - 1]) std::abort();
  return 0;
}
