// The portal state, which lives as long as the page, and what it adds to the page.
import { useEffect, useMemo } from "react";

import { onNativeEvent, portalCall } from "../native";
import type { PortalDropHook } from "../ops/useItemOps";
import { PortalModel } from "../portal/portal_model";
import { inPortalDropZone } from "../portal/PortalPane";
import { readPortalDrag } from "../portal/portal_state";
import type { KeyValueStore } from "../settings";

export function usePortalModel(store: KeyValueStore, setStatus: (text: string) => void, reloadFiles: () => void): PortalModel {
  const portal = useMemo(
    () =>
      new PortalModel({
        call: (command, args) => portalCall(command, args),
        listen: (event, handler) => onNativeEvent(event, handler, (error) => console.error(`Failed to subscribe to ${event}:`, error)),
        store,
        onOnline: (handler) => {
          window.addEventListener("online", handler);
          return () => window.removeEventListener("online", handler);
        },
        setStatus: (text) => setStatus(text),
        reloadFiles: () => reloadFiles(),
      }),
    [store, setStatus, reloadFiles],
  );
  useEffect(() => () => portal.dispose(), [portal]);
  return portal;
}

// What the portal adds to the drops of the item operations.
export function portalDropHook(portal: PortalModel): PortalDropHook {
  return {
    isPortalTarget: (element) => inPortalDropZone(element),
    onHighlight: (on) => portal.setHighlight(on),
    onUpload: (paths) => void portal.upload(paths),
    onPortalFilesDrop: (targetFolder, data) => {
      const dragged = readPortalDrag(data);
      if (dragged !== null) void portal.download(dragged.files, { directory: targetFolder }, dragged.organizationId);
    },
  };
}
