// What the rest of the page uses of the portal pane: the shared portal state (its upload,
// download and drop highlight serve drops from local views and other applications), the pane
// with its drop zone, and the drag data of portal files.
export { PortalModel, type DownloadTarget, type PortalEnvironment, type PortalView } from "./portal_model";
export { inPortalDropZone, PORTAL_DROP_ZONE_ATTRIBUTE, PortalPane } from "./PortalPane";
export { PORTAL_DRAG_TYPE, readPortalDrag, type PortalDragData } from "./portal_state";
