// An item's icon: its thumbnail, else its shell icon, else a folder or file symbol.
import { File, Folder, CornerUpRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { IconLoader, ThumbnailCache } from "./icon_loader";
import { filesCall, type FileRecord } from "./native";
import { isShortcutFile, wantsThumbnail } from "./names";
import { isDesktopApp } from "../lib/bridge";

const icons = new IconLoader(filesCall);
const thumbnails = new ThumbnailCache(filesCall);

interface ItemIconProps {
  item: FileRecord;
  size: number;
  box?: number;
  thumbnail?: boolean;
}

export function ItemIcon({ item, size, box, thumbnail = false }: ItemIconProps) {
  const [shellIcon, setShellIcon] = useState<string | null>(null);
  const [thumb, setThumb] = useState<string | null>(null);
  const [near, setNear] = useState(false);
  const element = useRef<HTMLSpanElement>(null);
  const wants = thumbnail && wantsThumbnail(item.name, item.size, item.is_directory);

  useEffect(() => {
    if (!isDesktopApp()) return;
    setShellIcon(null);
    return icons.request(item.path, setShellIcon);
  }, [item.path]);

  // Thumbnails only for icons that come within 200 px of the visible area.
  useEffect(() => {
    if (!wants || element.current === null || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: "200px" },
    );
    observer.observe(element.current);
    return () => observer.disconnect();
  }, [wants]);

  useEffect(() => {
    if (!wants || !near || !isDesktopApp()) return;
    let live = true;
    void thumbnails.get(item.path, item.size, item.last_modified).then((url) => {
      if (live) setThumb(url);
    });
    return () => {
      live = false;
    };
  }, [wants, near, item.path, item.size, item.last_modified]);

  const outer = box ?? size;
  const source = thumb ?? shellIcon;
  const overlay = !item.is_directory && isShortcutFile(item.name);
  return (
    <span ref={element} className="item-icon" style={{ width: outer, height: outer }} aria-hidden="true">
      {source !== null ? (
        <img src={source} alt="" width={size} height={size} className={thumb !== null ? "item-thumb" : undefined} draggable={false} />
      ) : item.is_directory ? (
        <Folder size={size} className="item-symbol folder" />
      ) : (
        <File size={size} className="item-symbol" />
      )}
      {overlay && (
        <span className="item-shortcut" title="Verknüpfung">
          <CornerUpRight size={Math.max(9, Math.round(0.38 * size))} />
        </span>
      )}
    </span>
  );
}
