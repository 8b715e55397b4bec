// The search of the page: the text in the box and the query it becomes after a pause, its scope
// and filters, the smart folder it came from, and saving it as a new smart folder.
import { useCallback, useEffect, useState } from "react";
import { v4 as uuid } from "uuid";

import type { AgeFilter, SearchScope, SmartFolder, TypeFilter } from "../settings";
import { HOME } from "../tabs";

const QUERY_DELAY_MS = 180;

export interface SearchInput {
  path: string;
  smartFolders: readonly SmartFolder[];
  onSaved: (folder: SmartFolder) => void;
}

export function useSearch({ path, smartFolders, onSaved }: SearchInput) {
  const [searchText, setSearchText] = useState("");
  const [query, setQuery] = useState("");
  const [scope, setScope] = useState<SearchScope>("all");
  const [typeFilter, setTypeFilter] = useState<TypeFilter>("all");
  const [ageFilter, setAgeFilter] = useState<AgeFilter>("any");
  const [smartFolderId, setSmartFolderId] = useState<string | null>(null);
  const [saveOpen, setSaveOpen] = useState(false);
  const [saveName, setSaveName] = useState("");
  const atHome = path === HOME;
  const scopePath = scope === "folder" && !atHome ? path : null;

  // The search text becomes the query 180 ms after the last keystroke.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText.trim()), QUERY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  // A smart folder stays active only while the tab shows its place.
  useEffect(() => {
    if (smartFolderId === null) return;
    const folder = smartFolders.find((entry) => entry.id === smartFolderId);
    const place = folder?.scope === "folder" && folder.scopePath !== null ? folder.scopePath : HOME;
    if (folder === undefined || path !== place) setSmartFolderId(null);
  }, [path, smartFolderId, smartFolders]);

  const leaveSmartFolder = () => setSmartFolderId(null);
  // Leaving for a folder drops the search at once, without the pause.
  const clear = useCallback(() => {
    setSmartFolderId(null);
    setSearchText("");
    setQuery("");
  }, []);

  // Saving takes the search as it stands in the box: the query follows it only after a pause,
  // and a save within that pause must not be lost.
  const typedQuery = searchText.trim();
  const saveSearch = () => {
    if (typedQuery === "") return;
    const name = saveName.trim() === "" ? typedQuery : saveName.trim();
    onSaved({ id: uuid(), name, query: typedQuery, scope, scopePath, type: typeFilter, age: ageFilter });
    setSaveOpen(false);
  };

  return {
    searchText,
    setSearchText,
    query,
    scope,
    typeFilter,
    ageFilter,
    scopePath,
    smartFolderId,
    setSmartFolderId,
    leaveSmartFolder,
    typedQuery,
    filtersSet: typeFilter !== "all" || ageFilter !== "any",
    clear,
    // The smart folder's search in the box; its place is the caller's to show.
    apply: (folder: SmartFolder) => {
      setScope(folder.scope);
      setTypeFilter(folder.type);
      setAgeFilter(folder.age);
      setSearchText(folder.query);
      setSmartFolderId(folder.id);
    },
    setScope: (value: SearchScope) => {
      setScope(value);
      leaveSmartFolder();
    },
    setType: (value: TypeFilter) => {
      setTypeFilter(value);
      leaveSmartFolder();
    },
    setAge: (value: AgeFilter) => {
      setAgeFilter(value);
      leaveSmartFolder();
    },
    resetFilters: () => {
      setScope("all");
      setTypeFilter("all");
      setAgeFilter("any");
      leaveSmartFolder();
    },
    // The empty list's button: the filters go, the scope and the smart folder stay.
    clearFilters: () => {
      setTypeFilter("all");
      setAgeFilter("any");
    },
    saveOpen,
    setSaveOpen,
    saveName,
    setSaveName,
    openSave: () => {
      setSaveName(typedQuery);
      setSaveOpen(true);
    },
    saveSearch,
  };
}

export type Search = ReturnType<typeof useSearch>;
