// What the sidebar shows beside the places: the system locations, the new-files badge and the
// volume gauge, the last two reloaded a while after files change.
import { useEffect, useState } from "react";

import { errorText, filesCall, onNativeEvent, type SystemInfo, type Volume } from "../native";
import { NEW_FILES_SEEN, readSeenAt } from "../overview/reload";
import type { KeyValueStore } from "../settings";

const BADGE_DELAY_MS = 1500;
const VOLUME_DELAY_MS = 4000;

export function useSidebarInfo(store: KeyValueStore) {
  const [systemInfo, setSystemInfo] = useState<SystemInfo | null>(null);
  const [newFiles, setNewFiles] = useState(0);
  const [volume, setVolume] = useState<Volume | null>(null);

  useEffect(() => {
    filesCall<SystemInfo>("get_system_info").then(setSystemInfo, (error) => console.warn("System locations could not be loaded:", errorText(error)));
    const loadBadge = () =>
      filesCall<{ total_count: number }>("get_new_files", { since: readSeenAt(store, Math.floor(Date.now() / 1000)), limit: 0 }).then(
        (answer) => setNewFiles(answer.total_count),
        () => setNewFiles(0),
      );
    const loadVolume = () => filesCall<Volume | null>("get_volume_space").then(setVolume, () => setVolume(null));
    void loadBadge();
    void loadVolume();
    let badgeTimer: ReturnType<typeof setTimeout> | undefined;
    let volumeTimer: ReturnType<typeof setTimeout> | undefined;
    const stop = onNativeEvent(
      "file-change",
      () => {
        clearTimeout(badgeTimer);
        clearTimeout(volumeTimer);
        badgeTimer = setTimeout(() => void loadBadge(), BADGE_DELAY_MS);
        volumeTimer = setTimeout(() => void loadVolume(), VOLUME_DELAY_MS);
      },
      () => {},
    );
    const onSeen = () => {
      clearTimeout(badgeTimer);
      void loadBadge();
    };
    window.addEventListener(NEW_FILES_SEEN, onSeen);
    return () => {
      stop();
      window.removeEventListener(NEW_FILES_SEEN, onSeen);
      clearTimeout(badgeTimer);
      clearTimeout(volumeTimer);
    };
  }, [store]);

  return { systemInfo, newFiles, volume };
}

// The personal folder that "Home" stands for, asked for when the locations are not in yet.
export async function homeFolder(systemInfo: SystemInfo | null): Promise<string> {
  const info = systemInfo ?? (await filesCall<SystemInfo>("get_system_info"));
  const home = info.shortcuts.Home;
  if (home === undefined) throw new Error("Der persönliche Ordner ist nicht verfügbar");
  return home;
}
