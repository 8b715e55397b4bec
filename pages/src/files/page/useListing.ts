// The list of the active tab: loaded from its folder or the search, reloaded on native events,
// filtered and sorted into the shown items, drawn in steps, and the selection among them.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";

import { errorText, filesCall, onNativeEvent, type FileRecord, type SearchPage } from "../native";
import { ReloadGate } from "../reload_gate";
import { emptySelection, pruneSelection, type Selection } from "../selection";
import type { AgeFilter, Settings, TypeFilter } from "../settings";
import { shownItems } from "../shown_items";
import { HOME } from "../tabs";

export const RENDER_STEP = 300;
const SEARCH_LIMIT = 200;

export interface SearchInfo {
  total: number;
  hasMore: boolean;
  nextOffset: number;
  elapsedMs: number;
}

export interface ListingInput {
  tabId: string;
  path: string;
  query: string;
  scopePath: string | null;
  typeFilter: TypeFilter;
  ageFilter: AgeFilter;
  settings: Pick<Settings, "showHidden" | "sortKey" | "viewMode">;
  mainView: RefObject<HTMLDivElement | null>;
}

function searchInfoOf(answer: SearchPage): SearchInfo {
  return { total: answer.total, hasMore: answer.has_more, nextOffset: answer.next_offset, elapsedMs: answer.elapsed_ms };
}

// One page of search hits from `offset` on, in the folder `scopePath` or everywhere.
function searchPage(query: string, scopePath: string | null, offset: number): Promise<{ files: FileRecord[]; info: SearchInfo }> {
  return filesCall<SearchPage>("search_files_indexed", { query, limit: SEARCH_LIMIT, offset, ...(scopePath !== null ? { scopePath } : {}) }).then(
    (answer) => ({ files: answer.files, info: searchInfoOf(answer) }),
  );
}

// The native events that reload the list, through the gate.
function useReloadEvents(gate: ReloadGate): void {
  useEffect(() => {
    const stopChanges = onNativeEvent(
      "file-change",
      () => gate.fileChanged(),
      (error) => console.error("Failed to subscribe to file changes:", error),
    );
    const stopScans = onNativeEvent(
      "scan-finished",
      () => gate.scanFinished(),
      (error) => console.error("Failed to subscribe to completed scans:", error),
    );
    return () => {
      stopChanges();
      stopScans();
      gate.dispose();
    };
  }, [gate]);
}

export function useListing({ tabId, path, query, scopePath, typeFilter, ageFilter, settings, mainView }: ListingInput) {
  const [items, setItems] = useState<FileRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [searchInfo, setSearchInfo] = useState<SearchInfo | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const [renderLimit, setRenderLimit] = useState(RENDER_STEP);
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [refresh, setRefresh] = useState(0);
  const [descending, setDescending] = useState(false);
  // A stamped copy to select once the listing of its folder shows it.
  const selectWhenShown = useRef<string | null>(null);
  const loadSequence = useRef(0);
  const shownKey = useRef("");
  const reload = useCallback(() => setRefresh((count) => count + 1), []);
  const gate = useMemo(() => new ReloadGate(reload), [reload]);
  const searching = query !== "";

  useEffect(() => {
    const key = `${tabId}\0${path}\0${query}\0${scopePath ?? ""}`;
    if (key !== shownKey.current) {
      shownKey.current = key;
      setItems([]);
      setSelection(emptySelection());
      setSearchInfo(null);
      setRenderLimit(RENDER_STEP);
      mainView.current?.scrollTo?.({ top: 0 });
    }
    const ticket = ++loadSequence.current;
    setLoadError(null);
    if (query === "" && path === HOME) {
      setItems([]);
      setLoading(false);
      gate.loadEnded();
      return;
    }
    setLoading(true);
    gate.loadStarted();
    const request =
      query !== "" ? searchPage(query, scopePath, 0) : filesCall<FileRecord[]>("read_directory", { path }).then((files) => ({ files, info: null }));
    request.then(
      ({ files, info }) => {
        if (ticket !== loadSequence.current) return;
        setItems(files);
        setSearchInfo(info);
        setLoading(false);
        gate.loadEnded();
      },
      (failure) => {
        if (ticket !== loadSequence.current) return;
        console.error("Failed to load files:", failure);
        setItems([]);
        setLoadError(errorText(failure));
        setLoading(false);
        gate.loadEnded();
      },
    );
  }, [tabId, path, query, scopePath, refresh, gate, mainView]);

  useReloadEvents(gate);

  const shown = useMemo(
    () =>
      shownItems(items, {
        showHidden: settings.showHidden,
        searching,
        type: typeFilter,
        age: ageFilter,
        sortKey: settings.sortKey,
        descending,
        nowSeconds: Math.floor(Date.now() / 1000),
      }),
    [items, settings.showHidden, searching, typeFilter, ageFilter, settings.sortKey, descending],
  );
  const drawn = shown.slice(0, renderLimit);
  // The whole selection among the shown items, drawn or not: what every item action takes.
  const selectedItems = useMemo(() => shown.filter((item) => selection.selected.has(item.path)), [shown, selection]);

  useEffect(() => setRenderLimit(RENDER_STEP), [typeFilter, ageFilter, settings.viewMode, settings.sortKey, descending]);
  useEffect(
    () =>
      setSelection((current) =>
        pruneSelection(
          current,
          shown.map((item) => item.path),
        ),
      ),
    [shown],
  );
  useEffect(() => setSelection(emptySelection()), [settings.showHidden]);
  useEffect(() => {
    const selectPath = selectWhenShown.current;
    if (selectPath === null || !shown.some((item) => item.path === selectPath)) return;
    selectWhenShown.current = null;
    setSelection({ selected: new Set([selectPath]), cursor: selectPath, anchor: selectPath });
  }, [shown]);

  // A further page of search hits, kept only while the query it was asked for still stands.
  const asking = useRef({ query, scopePath });
  asking.current = { query, scopePath };
  const loadMore = () => {
    if (searchInfo === null) return;
    const asked = `${query}\0${scopePath ?? ""}`;
    setLoadingMore(true);
    searchPage(query, scopePath, searchInfo.nextOffset).then(
      ({ files, info }) => {
        setLoadingMore(false);
        if (asked !== `${asking.current.query}\0${asking.current.scopePath ?? ""}`) return;
        setItems((current) => {
          const known = new Set(current.map((item) => item.path));
          return [...current, ...files.filter((item) => !known.has(item.path))];
        });
        setSearchInfo(info);
        setRenderLimit((limit) => limit + 200);
      },
      (failure) => {
        setLoadingMore(false);
        console.error("Failed to load more search results:", failure);
      },
    );
  };

  return {
    items,
    loading,
    loadError,
    searchInfo,
    loadingMore,
    loadMore,
    showMore: () => setRenderLimit((limit) => limit + RENDER_STEP),
    searching,
    shown,
    drawn,
    selectedItems,
    selection,
    setSelection,
    clearSelection: () => setSelection(emptySelection()),
    selectAll: () =>
      setSelection({ selected: new Set(shown.map((item) => item.path)), cursor: shown[0]?.path ?? null, anchor: shown[0]?.path ?? null }),
    descending,
    toggleDescending: () => setDescending((value) => !value),
    refresh,
    reload,
    selectWhenShown,
  };
}

export type Listing = ReturnType<typeof useListing>;
