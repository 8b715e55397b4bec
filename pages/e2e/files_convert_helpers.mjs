// Fixtures and fake file commands for the convert dialog's flows: small files in memory that
// `read_file_bytes` reads and `save_generated_file` adds to the way the native side does
// (never over an existing name: the next free " (n)" name instead).
import { HOME_DIR, record, sampleTree } from "./files_harness.mjs";

export const PICTURES = `${HOME_DIR}/Bilder`;

// An uncompressed 24-bit BMP of `width` × `height` with a colour ramp.
export function bmp(width, height) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + row * height;
  const bytes = Buffer.alloc(size);
  bytes.write("BM", 0, "latin1");
  bytes.writeUInt32LE(size, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const at = 54 + y * row + x * 3;
      bytes[at] = (x * 255) / width;
      bytes[at + 1] = (y * 255) / height;
      bytes[at + 2] = 128;
    }
  return [...bytes];
}

// A mono 16-bit PCM WAV of a 440 Hz tone.
export function wav(seconds, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0, "latin1");
  bytes.writeUInt32LE(36 + samples * 2, 4);
  bytes.write("WAVEfmt ", 8, "latin1");
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36, "latin1");
  bytes.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) bytes.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000), 44 + i * 2);
  return [...bytes];
}

// The sample tree with the given files (path -> byte list) listed in their folders.
export function treeWith(files) {
  const tree = sampleTree();
  for (const [path, bytes] of Object.entries(files)) {
    const folder = path.slice(0, path.lastIndexOf("/"));
    tree[folder] = [...(tree[folder] ?? []).filter((item) => item.path !== path), record(path, { size: bytes.length })];
  }
  return tree;
}

// Runs in the page: the file contents and the two commands over them.
function installFakeFiles(files) {
  const contents = new Map(Object.entries(files).map(([path, bytes]) => [path, Uint8Array.from(bytes)]));
  window.__files = {
    contents,
    bytes: (path) => (contents.has(path) ? [...contents.get(path)] : null),
    put: (path, bytes) => contents.set(path, Uint8Array.from(bytes)),
  };
  Object.assign((window.__fakeCommands ??= {}), {
    read_file_bytes: ({ path }) => {
      if (!contents.has(path)) throw "Die Datei wurde nicht gefunden.";
      return [...contents.get(path)];
    },
    // Writes over whatever is there, as the native command does.
    write_file_bytes: ({ path, bytes }) => {
      contents.set(path, Uint8Array.from(bytes));
      return null;
    },
    save_generated_file: ({ destinationDirectory, fileName, bytes }) => {
      const dot = fileName.lastIndexOf(".");
      const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
      const extension = dot > 0 ? fileName.slice(dot) : "";
      for (let n = 0; n < 10000; n++) {
        const path = `${destinationDirectory}/${n === 0 ? fileName : `${stem} (${n})${extension}`}`;
        if (contents.has(path)) continue;
        contents.set(path, Uint8Array.from(bytes));
        return path;
      }
      throw "Es gibt zu viele Dateien mit diesem Namen.";
    },
  });
}

export const fakeFiles = (files) => (page) => page.addInitScript(installFakeFiles, files);
