// The item operations of the file manager page: clipboard, paste and drop with conflict
// questions, drags inside the page, from other applications and out of it, new folders,
// renames with their history, the recycle bin and ZIP archives. The page passes in what it
// holds (folder, selection, status, refresh) and renders the dialogs and handlers this returns.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from "react";

import { lastComponent, parentFolder } from "../format";
import type { MenuId } from "../item_menu";
import type { CommandId } from "../keyboard";
import { errorText, filesCall, type FileRecord, type SystemInfo } from "../native";
import { HOME } from "../tabs";
import { startDragOut, subscribeNativeDrop, type NativeDropEvent } from "../dnd/native_drop";
import { BatchRenameDialog } from "./BatchRenameDialog";
import { ConfirmTrashDialog } from "./ConfirmTrashDialog";
import { ConflictDialog } from "./ConflictDialog";
import {
  DragSession,
  draggedPaths,
  indicatorText,
  keyOperation,
  leavesApp,
  NO_KEYS,
  PATHS_TYPE,
  PORTAL_FILES_TYPE,
  type DropKeys,
  type Indicator,
} from "./drag";
import { emptyHistory, entryTexts, pushEntry, runEntry, settleEntry } from "./history";
import { NameDialog } from "./NameDialog";
import { archiveName, invalidName, joinPath, renamedPath } from "./names";
import { ProgressToast, type Progress } from "./ProgressToast";
import { clipboardMessage, failureLines, moveWasComplete, pathsToBring, transfer, transferMessage } from "./transfer";
import { trashResult } from "./trash";
import type { ConflictAnswer, Direction, FileConflict, History, Operation } from "./types";

export interface Clipboard {
  paths: string[];
  operation: Operation;
}

// What the portal pane adds to drops: its own drop zone and the portal files dragged in the page.
export interface PortalDropHook {
  isPortalTarget: (element: Element) => boolean;
  onHighlight: (on: boolean) => void;
  onUpload: (paths: string[]) => void;
  onPortalFilesDrop: (targetFolder: string, data: string) => void;
}

export interface ItemOpsInput {
  currentPath: string;
  systemInfo: SystemInfo | null;
  selectedItems: FileRecord[];
  // The whole selection of the view a drag starts in (not only its drawn items).
  selectedPaths: (view: "main" | "pane") => string[];
  setStatus: (text: string | null) => void;
  setErrors: (lines: string[]) => void;
  addError: (line: string) => void;
  clearSelection: () => void;
  refresh: () => void;
  portal?: PortalDropHook;
}

type Dialog =
  | { kind: "new-folder"; folder: string | null }
  | { kind: "rename"; item: FileRecord }
  | { kind: "batch"; items: FileRecord[] }
  | { kind: "trash"; items: FileRecord[] };

const PROGRESS_MS = 250;
const call = <T,>(command: string, args: Record<string, unknown>) => filesCall<T>(command, args);

function isTextField(element: EventTarget | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName) || element.isContentEditable || element.getAttribute("role") === "textbox";
}

// The folder a drag over `element` would drop into, and the element that stands for it.
function dragTarget(element: Element, currentPath: string): { path: string; element: Element } | null {
  const carrier = element.closest("[data-drop-path]");
  if (carrier instanceof HTMLElement && carrier.dataset.dropPath !== undefined) return { path: carrier.dataset.dropPath, element: carrier };
  const view = element.closest(".main-view-wrap");
  if (view !== null && currentPath !== HOME) return { path: currentPath, element: view };
  return null;
}

export function useItemOps(input: ItemOpsInput) {
  const [busy, setBusyState] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [clipboard, setClipboard] = useState<Clipboard | null>(null);
  const [history, setHistory] = useState<History>(emptyHistory);
  const [indicator, setIndicatorState] = useState<Indicator | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [question, setQuestion] = useState<{ conflict: FileConflict; key: number; answer: (answer: ConflictAnswer) => void } | null>(null);
  const questions = useRef(0);

  const latest = useRef(input);
  latest.current = input;
  const busyRef = useRef(false);
  const clipboardRef = useRef(clipboard);
  clipboardRef.current = clipboard;
  const historyRef = useRef(history);
  historyRef.current = history;
  const indicatorRef = useRef(indicator);
  const session = useRef(new DragSession());

  const setBusy = (on: boolean) => {
    busyRef.current = on;
    setBusyState(on);
  };
  // The element standing for the drop target under the pointer carries data-drop-target.
  const marked = useRef<Element | null>(null);
  const markTarget = (element: Element | null) => {
    if (marked.current === element) return;
    marked.current?.removeAttribute("data-drop-target");
    element?.setAttribute("data-drop-target", "true");
    marked.current = element;
  };
  const setIndicator = (next: Indicator | null) => {
    if (next === null) markTarget(null);
    const shown = indicatorRef.current;
    if (shown?.target === next?.target && shown?.operation === next?.operation) return;
    indicatorRef.current = next;
    setIndicatorState(next);
  };
  const changeHistory = (change: (current: History) => History) => {
    historyRef.current = change(historyRef.current);
    setHistory(historyRef.current);
  };

  // The progress of the running operation, polled while the page is busy.
  useEffect(() => {
    if (!busy) {
      setProgress(null);
      return;
    }
    let stopped = false;
    const poll = () =>
      filesCall<Progress>("file_operation_progress").then(
        (answer) => !stopped && setProgress(answer),
        // A failed poll keeps the last numbers.
        () => {},
      );
    void poll();
    const timer = setInterval(() => void poll(), PROGRESS_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [busy]);

  const homeFolder = useCallback(async (): Promise<string> => {
    const info = latest.current.systemInfo ?? (await filesCall<SystemInfo>("get_system_info"));
    const home = info.shortcuts.Home;
    if (home === undefined) throw new Error("Der persönliche Ordner ist nicht verfügbar");
    return home;
  }, []);
  const resolveFolder = useCallback(async (folder: string) => (folder === HOME ? homeFolder() : folder), [homeFolder]);

  const ask = (conflict: FileConflict) =>
    new Promise<ConflictAnswer>((resolve) =>
      setQuestion({
        conflict,
        key: ++questions.current,
        answer: (answer) => {
          setQuestion(null);
          resolve(answer);
        },
      }),
    );

  const runTransfer = async (paths: string[], folder: string, operation: Operation, consoleLabel: string) => {
    const outcome = await transfer(call, paths, folder, operation, ask);
    const { result } = outcome;
    const lines = failureLines(result);
    if (lines.length > 0) console.error(consoleLabel, result.failures);
    latest.current.setErrors(lines);
    latest.current.setStatus(transferMessage(operation, result));
    if (outcome.moves.length > 0) changeHistory((current) => pushEntry(current, outcome.moves));
    return result;
  };

  const paste = async (folder?: string) => {
    const board = clipboardRef.current;
    if (board === null || board.paths.length === 0 || busyRef.current) return;
    setBusy(true);
    try {
      const target = await resolveFolder(folder ?? latest.current.currentPath);
      const paths = board.operation === "move" ? pathsToBring(board.paths, target) : board.paths;
      if (paths.length === 0) return;
      const result = await runTransfer(paths, target, board.operation, "File operation failures:");
      if (board.operation === "move" && moveWasComplete(paths, result)) setClipboard(null);
      latest.current.clearSelection();
      latest.current.refresh();
    } catch (failure) {
      console.error("Paste failed:", failure);
      latest.current.setStatus(`Vorgang fehlgeschlagen: ${errorText(failure)}`);
    } finally {
      setBusy(false);
    }
  };

  const dropPaths = async (dragged: string[], folder: string, keys: DropKeys) => {
    if (busyRef.current || dragged.length === 0) {
      session.current.end();
      setIndicator(null);
      return;
    }
    setBusy(true);
    try {
      const operation =
        keyOperation(keys) ?? (await filesCall<Operation>("preferred_drop_operation", { sources: dragged, destinationDirectory: folder }));
      // A copy into an item's own folder meets the item itself and asks what to do; a move there
      // has nothing to do.
      const paths = operation === "move" ? pathsToBring(dragged, folder) : dragged;
      if (paths.length === 0) return;
      await runTransfer(paths, folder, operation, "Drop failures:");
      latest.current.clearSelection();
      latest.current.refresh();
    } catch (failure) {
      console.error("Failed to drop items:", failure);
      latest.current.setStatus(`Ablegen fehlgeschlagen: ${errorText(failure)}`);
    } finally {
      setBusy(false);
      session.current.end();
      setIndicator(null);
    }
  };

  const putOnClipboard = (items: FileRecord[], operation: Operation) => {
    if (items.length === 0 || busyRef.current) return;
    setClipboard({ paths: items.map((item) => item.path), operation });
    latest.current.setStatus(clipboardMessage(items.length, operation));
  };

  const runHistory = async (direction: Direction) => {
    if (busyRef.current) return;
    const stack = direction === "undo" ? historyRef.current.undo : historyRef.current.redo;
    const entry = stack[stack.length - 1];
    if (entry === undefined) return;
    setBusy(true);
    try {
      const outcome = await runEntry(call, entry, direction, errorText);
      if (outcome.ok) {
        changeHistory((current) => settleEntry(current, direction));
        latest.current.setStatus(entryTexts(entry, direction).done);
        latest.current.setErrors([]);
      } else latest.current.setErrors(outcome.errors);
      latest.current.refresh();
    } finally {
      setBusy(false);
    }
  };

  const trash = async (items: FileRecord[]) => {
    if (busyRef.current) return;
    setBusy(true);
    const failures: string[] = [];
    try {
      for (const item of items) {
        try {
          await filesCall("delete_item", { path: item.path });
        } catch (failure) {
          failures.push(`${item.name}: ${errorText(failure)}`);
        }
      }
      latest.current.setStatus(trashResult(items.length, failures.length));
      if (failures.length > 0) console.error("Delete failures:", failures);
      latest.current.setErrors(failures);
    } finally {
      setBusy(false);
      latest.current.clearSelection();
      latest.current.refresh();
    }
  };

  const compress = async (items: FileRecord[], folder?: string) => {
    if (busyRef.current || items.length === 0) return;
    setBusy(true);
    try {
      const destinationDirectory = await resolveFolder(folder ?? latest.current.currentPath);
      const sources = items.map((item) => item.path);
      const created = await filesCall<string>("create_zip_archive", { sources, destinationDirectory, archiveName: archiveName(sources) });
      latest.current.setStatus(`ZIP-Archiv „${lastComponent(created)}“ erstellt`);
      latest.current.setErrors([]);
      latest.current.refresh();
    } catch (failure) {
      latest.current.setErrors([errorText(failure)]);
    } finally {
      setBusy(false);
    }
  };

  const extract = async (item: FileRecord) => {
    if (busyRef.current) return;
    setBusy(true);
    try {
      const created = await filesCall<string>("extract_zip_archive", { archivePath: item.path, destinationDirectory: parentFolder(item.path) });
      latest.current.setStatus(`Entpackt nach „${lastComponent(created)}“`);
      latest.current.setErrors([]);
      latest.current.refresh();
    } catch (failure) {
      latest.current.setErrors([errorText(failure)]);
    } finally {
      setBusy(false);
    }
  };

  const openRename = (items: FileRecord[]) => {
    if (busyRef.current || items.length === 0) return;
    setDialog(items.length === 1 ? { kind: "rename", item: items[0] } : { kind: "batch", items });
  };
  const openTrash = (items: FileRecord[]) => {
    if (busyRef.current || items.length === 0) return;
    setDialog({ kind: "trash", items });
  };
  const openNewFolder = (folder: string | null = null) => {
    if (busyRef.current) return;
    setDialog({ kind: "new-folder", folder });
  };

  const createFolder = async (name: string, folder: string | null) => {
    if (invalidName(name)) throw new Error("Bitte einen gültigen Ordnernamen ohne Schrägstriche eingeben.");
    const target = await resolveFolder(folder ?? latest.current.currentPath);
    await filesCall("create_folder", { path: joinPath(target, name) });
    latest.current.setStatus(`Ordner „${name}“ erstellt`);
    latest.current.refresh();
  };

  const rename = async (item: FileRecord, name: string) => {
    await filesCall("rename_item", { path: item.path, newName: name });
    changeHistory((current) => pushEntry(current, [{ kind: "rename", before: item.path, after: renamedPath(item.path, name) }]));
    latest.current.setStatus(`Umbenannt in „${name}“`);
    latest.current.refresh();
  };

  const batchRename = async (items: FileRecord[], prefix: string, suffix: string) => {
    const paths = items.map((item) => item.path);
    const renamed = await filesCall<string[]>("batch_rename_items", { paths, prefix, suffix });
    changeHistory((current) =>
      pushEntry(
        current,
        paths.map((before, index) => ({ kind: "rename" as const, before, after: renamed[index] ?? before })),
      ),
    );
    latest.current.setStatus(`Umbenannt: ${paths.length.toLocaleString("de-DE")}`);
    latest.current.clearSelection();
    latest.current.refresh();
  };

  // Item actions of the context menu; false for the actions others handle. `folder` is the
  // target folder of the view the menu belongs to (the current folder when none is given).
  const onMenu = (id: MenuId, item: FileRecord, targets: FileRecord[], folder?: string): boolean => {
    switch (id) {
      case "copy":
      case "cut":
        putOnClipboard(targets, id === "copy" ? "copy" : "move");
        return true;
      case "paste":
        void paste(item.path);
        return true;
      case "rename":
      case "batch-rename":
        openRename(id === "rename" ? [item] : targets);
        return true;
      case "delete":
        openTrash(targets);
        return true;
      case "compress":
        void compress(targets, folder);
        return true;
      case "extract":
        void extract(item);
        return true;
      default:
        return false;
    }
  };

  // Keyboard commands; false for the commands others handle.
  const command = (id: CommandId): boolean => {
    const selected = latest.current.selectedItems;
    switch (id) {
      case "copy_files":
      case "cut_files":
        putOnClipboard(selected, id === "copy_files" ? "copy" : "move");
        return true;
      case "paste_files":
        void paste();
        return true;
      case "rename":
        openRename(selected);
        return true;
      case "delete":
        openTrash(selected);
        return true;
      case "new_folder":
        openNewFolder();
        return true;
      case "undo":
      case "redo":
        void runHistory(id);
        return true;
      default:
        return false;
    }
  };
  const commandRef = useRef(command);
  commandRef.current = command;

  // The document's clipboard events outside text fields and dialogs stand for the item commands.
  useEffect(() => {
    const handlers: [string, CommandId][] = [
      ["copy", "copy_files"],
      ["cut", "cut_files"],
      ["paste", "paste_files"],
    ];
    const listeners = handlers.map(([event, id]) => {
      const listener = (clip: Event) => {
        if (isTextField(document.activeElement) || document.querySelector("[role='dialog'], [role='menu']") !== null) return;
        clip.preventDefault();
        commandRef.current(id);
      };
      document.addEventListener(event, listener);
      return () => document.removeEventListener(event, listener);
    });
    return () => listeners.forEach((stop) => stop());
  }, []);

  // Drops from other applications arrive as native events with a position in physical pixels.
  const dropRef = useRef(dropPaths);
  dropRef.current = dropPaths;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let closed = false;
    const onNative = (event: NativeDropEvent) => {
      if (busyRef.current) return;
      const { portal, currentPath } = latest.current;
      if (event.type === "leave") {
        setIndicator(null);
        portal?.onHighlight(false);
        return;
      }
      const ratio = window.devicePixelRatio || 1;
      const element = document.elementFromPoint(event.position.x / ratio, event.position.y / ratio);
      if (element !== null && portal?.isPortalTarget(element) === true) {
        setIndicator(null);
        if (event.type === "drop") {
          portal.onHighlight(false);
          portal.onUpload(event.paths);
        } else portal.onHighlight(true);
        return;
      }
      portal?.onHighlight(false);
      let target: string | null = null;
      let standsFor: Element | null = null;
      if (element !== null) {
        const carrier = element.closest("[data-drop-path]");
        if (carrier instanceof HTMLElement && carrier.dataset.dropPath !== undefined) {
          target = carrier.dataset.dropPath;
          standsFor = carrier;
        } else if (element.closest(".main-view-wrap, .start-view") !== null) target = currentPath;
      }
      if (event.type !== "drop") {
        setIndicator(target === null || target === HOME ? null : { target, operation: "copy" });
        if (target !== null && target !== HOME) markTarget(standsFor);
        return;
      }
      setIndicator(null);
      if (target === null || event.paths.length === 0) return;
      const folder = target;
      void (async () => {
        try {
          const destination = folder === HOME ? await homeFolder() : folder;
          await dropRef.current(
            event.paths.filter((path) => path !== destination),
            destination,
            NO_KEYS,
          );
        } catch (failure) {
          latest.current.setStatus(`Ablegen fehlgeschlagen: ${errorText(failure)}`);
        }
      })();
    };
    subscribeNativeDrop(onNative).then(
      (unsubscribe) => {
        if (closed) unsubscribe();
        else stop = unsubscribe;
      },
      (failure) => console.warn("Native file drop is unavailable:", failure),
    );
    return () => {
      closed = true;
      stop?.();
    };
    // setIndicator reaches only refs and a state setter, so the first render's one serves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [homeFolder]);

  // Drags of items inside the page, handled once on the page's root for every view and target.
  const dragHandlers = {
    onDragStart: (event: DragEvent) => {
      const element = (event.target as Element).closest?.("[data-path]");
      const container = element?.closest(".file-view, .pane-list");
      if (!(element instanceof HTMLElement) || container == null || element.dataset.path === undefined) return;
      if (busyRef.current) {
        event.preventDefault();
        return;
      }
      const selected = latest.current.selectedPaths(container.classList.contains("pane-list") ? "pane" : "main");
      const paths = draggedPaths(element.dataset.path, selected);
      const keys = { meta: event.metaKey, ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
      if (leavesApp(keys)) {
        event.preventDefault();
        const mode = keys.shift ? "move" : "copy";
        filesCall<string>("get_drag_icon_path")
          .then((icon) => startDragOut(paths, icon, mode))
          .catch((failure) => latest.current.setStatus(`Dateien konnten nicht aus der App gezogen werden: ${errorText(failure)}`));
        return;
      }
      session.current.begin(paths);
      setIndicator(null);
      event.dataTransfer.setData(PATHS_TYPE, JSON.stringify(paths));
      event.dataTransfer.setData("text/plain", paths.join("\n"));
      event.dataTransfer.effectAllowed = "copyMove";
    },
    onDragOver: (event: DragEvent) => {
      const found = dragTarget(event.target as Element, latest.current.currentPath);
      if (found === null) return;
      const types = Array.from(event.dataTransfer.types);
      if (types.includes(PORTAL_FILES_TYPE)) {
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
        setIndicator({ target: found.path, operation: "copy" });
        markTarget(found.element);
        return;
      }
      const drag = session.current;
      if (!types.includes(PATHS_TYPE) || busyRef.current || !drag.active) return;
      const keys = { shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey };
      drag.keys = keys;
      const operation = drag.operationFor(found.path, keys);
      event.preventDefault();
      event.dataTransfer.dropEffect = operation;
      setIndicator({ target: found.path, operation });
      markTarget(found.element);
      if (drag.shouldAsk(found.path)) {
        const generation = drag.generation;
        const target = found.path;
        filesCall<Operation>("preferred_drop_operation", { sources: drag.paths, destinationDirectory: target }).then(
          (answer) => {
            if (!drag.answer(generation, target, answer)) return;
            if (indicatorRef.current?.target === target) setIndicator({ target, operation: drag.operationFor(target, drag.keys) });
          },
          (failure) => console.warn("Preferred drop operation unavailable:", errorText(failure)),
        );
      }
    },
    onDragLeave: (event: DragEvent) => {
      const found = dragTarget(event.target as Element, latest.current.currentPath);
      if (found === null) return;
      const next = event.relatedTarget;
      if (next instanceof Node && found.element.contains(next)) return;
      if (indicatorRef.current?.target === found.path) setIndicator(null);
    },
    onDrop: (event: DragEvent) => {
      const found = dragTarget(event.target as Element, latest.current.currentPath);
      if (found === null) return;
      const types = Array.from(event.dataTransfer.types);
      if (!types.includes(PORTAL_FILES_TYPE) && !types.includes(PATHS_TYPE)) return;
      event.preventDefault();
      setIndicator(null);
      if (types.includes(PORTAL_FILES_TYPE)) {
        latest.current.portal?.onPortalFilesDrop(found.path, event.dataTransfer.getData(PORTAL_FILES_TYPE));
        return;
      }
      let paths: string[] = [];
      try {
        const parsed: unknown = JSON.parse(event.dataTransfer.getData(PATHS_TYPE));
        if (Array.isArray(parsed)) paths = parsed.filter((path): path is string => typeof path === "string");
      } catch (failure) {
        console.warn("Dropped paths could not be read:", failure);
      }
      const keys = { shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey };
      void dropPaths(
        paths.filter((path) => path !== found.path),
        found.path,
        keys,
      );
    },
    onDragEnd: () => {
      session.current.end();
      setIndicator(null);
    },
  };

  const cutPaths = useMemo(() => new Set(clipboard?.operation === "move" ? clipboard.paths : []), [clipboard]);

  let dialogs: ReactNode = null;
  if (dialog?.kind === "new-folder") {
    const folder = dialog.folder;
    dialogs = (
      <NameDialog
        title="Neuer Ordner"
        description="Gib einen Namen für den Ordner ein."
        initialName="Neuer Ordner"
        confirmLabel="Erstellen"
        onSubmit={(name) => createFolder(name, folder)}
        onClose={() => setDialog(null)}
      />
    );
  } else if (dialog?.kind === "rename") {
    const item = dialog.item;
    dialogs = (
      <NameDialog
        title="Umbenennen"
        description={item.is_directory ? "Gib einen neuen Namen für den Ordner ein." : "Gib einen neuen Namen für die Datei ein."}
        initialName={item.name}
        confirmLabel="Umbenennen"
        current={{ name: item.name, isFile: !item.is_directory }}
        onSubmit={(name) => rename(item, name)}
        onClose={() => setDialog(null)}
      />
    );
  } else if (dialog?.kind === "batch") {
    const items = dialog.items;
    dialogs = <BatchRenameDialog items={items} onSubmit={(prefix, suffix) => batchRename(items, prefix, suffix)} onClose={() => setDialog(null)} />;
  } else if (dialog?.kind === "trash") {
    const items = dialog.items;
    dialogs = <ConfirmTrashDialog names={items.map((item) => item.name)} onConfirm={() => trash(items)} onClose={() => setDialog(null)} />;
  }

  return {
    busy,
    clipboard,
    history,
    indicator,
    indicatorText: indicatorText(indicator),
    cutPaths,
    onMenu,
    command,
    paste,
    putOnClipboard,
    openRename,
    openTrash,
    openNewFolder,
    runHistory,
    dragHandlers,
    // The status toast offers to undo what a rename just reported.
    undoAction: (text: string | null) =>
      text !== null && (text.startsWith("Umbenannt") || text.startsWith("Umbenennen wiederholt")) && history.undo.length > 0 && !busy
        ? { label: "Widerrufen", onClick: () => void runHistory("undo") }
        : null,
    available: (id: MenuId) => ["copy", "cut", "paste", "rename", "batch-rename", "delete", "compress", "extract"].includes(id),
    dialogs: (
      <>
        {dialogs}
        {question !== null && <ConflictDialog key={question.key} conflict={question.conflict} onAnswer={question.answer} />}
      </>
    ),
    progressToast: busy ? (
      <ProgressToast
        progress={progress}
        onCancel={() => void filesCall("cancel_file_operation").catch((failure) => console.warn("Cancel failed:", errorText(failure)))}
      />
    ) : null,
  };
}
