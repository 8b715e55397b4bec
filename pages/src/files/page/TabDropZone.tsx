// The zone a dragged tab is dropped on to show it beside the active one.
import { TAB_DRAG_TYPE } from "../TabStrip";

export function TabDropZone({ onDropped, onShowBeside }: { onDropped: () => void; onShowBeside: (id: string) => void }) {
  return (
    <div
      className="tab-drop-zone"
      aria-label="Tab hier ablegen, um ihn daneben anzuzeigen"
      onDragOver={(event) => {
        if (event.dataTransfer.types.includes(TAB_DRAG_TYPE)) {
          event.preventDefault();
          event.dataTransfer.dropEffect = "move";
        }
      }}
      onDrop={(event) => {
        const id = event.dataTransfer.getData(TAB_DRAG_TYPE);
        onDropped();
        if (id !== "") {
          event.preventDefault();
          onShowBeside(id);
        }
      }}
    >
      Tab hier ablegen für zwei Bereiche
    </div>
  );
}
