// Fake item operations over the in-memory folder tree of the files test bridge: the commands
// change the tree the way the native side changes the disk, so the page's listings follow.
// `failPaths` maps a path to the error its move, copy, rename or delete answers.

function installOpsFake({ failPaths, preferred, icon, cancelAfter }) {
  const test = window.__test;
  test.opsFail = failPaths;
  test.trashed = [];
  const nameOf = (path) => path.slice(path.lastIndexOf("/") + 1);
  const parentOf = (path) => (path.lastIndexOf("/") <= 0 ? "/" : path.slice(0, path.lastIndexOf("/")));
  const stemSplit = (name, dir) => {
    const dot = name.lastIndexOf(".");
    return dir || dot <= 0 ? [name, ""] : [name.slice(0, dot), name.slice(dot)];
  };
  const tree = test.tree;
  const entryOf = (path) => (tree[parentOf(path)] ?? []).find((item) => item.path === path);
  const exists = (path) => entryOf(path) !== undefined;
  const isDir = (path) => Object.prototype.hasOwnProperty.call(tree, path);
  const remove = (path) => {
    const folder = tree[parentOf(path)];
    if (folder !== undefined) tree[parentOf(path)] = folder.filter((item) => item.path !== path);
    for (const key of Object.keys(tree)) if (key === path || key.startsWith(`${path}/`)) delete tree[key];
  };
  // Places a copy of `source` (and its subtree) at `target`.
  const place = (source, target) => {
    const entry = entryOf(source);
    tree[parentOf(target)] = [...(tree[parentOf(target)] ?? []), { ...entry, path: target, name: nameOf(target) }];
    if (isDir(source))
      for (const key of Object.keys(tree).filter((k) => k === source || k.startsWith(`${source}/`))) {
        const moved = target + key.slice(source.length);
        tree[moved] = tree[key].map((item) => ({ ...item, path: target + item.path.slice(source.length) }));
      }
  };
  const add = (path, dir) => {
    tree[parentOf(path)] = [
      ...(tree[parentOf(path)] ?? []),
      {
        ...tree[parentOf(path)]?.[0],
        id: 0,
        path,
        name: nameOf(path),
        size: dir ? 0 : 1000,
        is_directory: dir,
        is_hidden: false,
        hash: null,
        last_modified: 1_765_000_000,
        created_at: 1_765_000_000,
        projects: [],
        tags: [],
        pos_x: null,
        pos_y: null,
      },
    ];
    if (dir) tree[path] = [];
  };
  // Copies or moves, skipping, replacing or renaming where the target exists.
  const transfer = (command) => (args) => {
    const result = { completed: 0, skipped: 0, destinations: [], failures: [] };
    let done = 0;
    for (const source of [...new Set(args.sources)]) {
      if (cancelAfter !== null && done >= cancelAfter) {
        result.failures.push({ path: source, error: "Operation cancelled" });
        continue;
      }
      if (test.opsFail[source] !== undefined) {
        result.failures.push({ path: source, error: test.opsFail[source] });
        continue;
      }
      let target = `${args.destinationDirectory}/${nameOf(source)}`;
      if (target === source && command === "move_items") {
        result.skipped += 1;
        continue;
      }
      if (exists(target)) {
        const policy = args.conflictPolicy ?? "skip";
        if (policy === "skip") {
          result.skipped += 1;
          continue;
        }
        if (policy === "replace") {
          test.trashed.push(target);
          remove(target);
        } else {
          const [stem, ext] = stemSplit(nameOf(source), isDir(source));
          let n = 1;
          do {
            target = `${args.destinationDirectory}/${stem} - Copy${n === 1 ? "" : ` (${n})`}${ext}`;
            n += 1;
          } while (exists(target));
        }
      }
      place(source, target);
      if (command === "move_items") remove(source);
      result.completed += 1;
      result.destinations.push(target);
      done += 1;
    }
    return result;
  };
  Object.assign((window.__fakeCommands ??= {}), {
    find_file_conflicts: (args) => {
      if (!isDir(args.destinationDirectory)) throw `Destination is not a directory: ${args.destinationDirectory}`;
      return [...new Set(args.sources)]
        .filter((source) => exists(`${args.destinationDirectory}/${nameOf(source)}`))
        .map((source) => ({ source, destination: `${args.destinationDirectory}/${nameOf(source)}` }));
    },
    copy_items: transfer("copy_items"),
    move_items: transfer("move_items"),
    preferred_drop_operation: () => preferred,
    create_folder: (args) => {
      if (exists(args.path)) throw `A file or folder named '${nameOf(args.path)}' already exists`;
      add(args.path, true);
      return null;
    },
    rename_item: (args) => {
      const target = `${parentOf(args.path)}/${args.newName}`;
      if (test.opsFail[args.path] !== undefined) throw test.opsFail[args.path];
      if (exists(target)) throw `A file or folder named '${args.newName}' already exists`;
      place(args.path, target);
      remove(args.path);
      return null;
    },
    batch_rename_items: (args) => {
      const renamed = args.paths.map((path) => {
        const entry = entryOf(path);
        const [stem, ext] = stemSplit(entry.name, entry.is_directory);
        return `${parentOf(path)}/${args.prefix}${stem}${args.suffix}${ext}`;
      });
      const taken = renamed.find((path) => exists(path));
      if (taken !== undefined) throw `Name already exists: ${nameOf(taken)}`;
      args.paths.forEach((path, index) => {
        place(path, renamed[index]);
        remove(path);
      });
      return renamed;
    },
    delete_item: (args) => {
      if (test.opsFail[args.path] !== undefined) throw test.opsFail[args.path];
      test.trashed.push(args.path);
      remove(args.path);
      return null;
    },
    create_zip_archive: (args) => {
      const path = `${args.destinationDirectory}/${args.archiveName}`;
      if (exists(path)) throw `Archive already exists: ${path}`;
      add(path, false);
      return path;
    },
    extract_zip_archive: (args) => {
      const path = `${args.destinationDirectory}/${nameOf(args.archivePath).replace(/\.zip$/i, "")}`;
      if (exists(path)) throw `Extraction folder already exists: ${path}`;
      add(path, true);
      return path;
    },
    file_operation_progress: () => ({ active: false, completed: 0, total: 0, bytes_copied: 0 }),
    get_drag_icon_path: () => icon,
  });
}

export const DRAG_ICON = "/opt/diver/icons/128x128.png";

// Installs the fake on an opened page (before the flow starts any operation).
export function withOps(opened, { failPaths = {}, preferred = "move", cancelAfter = null } = {}) {
  return opened.page.evaluate(installOpsFake, { failPaths, preferred, icon: DRAG_ICON, cancelAfter });
}

// The names listed in a folder of the fake tree right now.
export function folderNames(opened, folder) {
  return opened.page.evaluate((path) => (window.__test.tree?.[path] ?? []).map((item) => item.name).sort(), folder);
}
