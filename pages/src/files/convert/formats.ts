// The converter's format bookkeeping: what each engine says it reads and writes, turned into
// entries, and the rules that pick targets, name outputs and read the engines' logs. Nothing
// here touches an engine, so every rule can be checked on plain text.

export interface FormatEntry {
  name: string;
  format: string;
  extension: string;
  mime: string;
  from: boolean;
  to: boolean;
  internal: string;
}

// The text after the last dot in lower case; a name without a dot is its own extension.
export function sourceExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

// The page's output name: cut at the source's first dot, so "Bild.neu.bmp" becomes "Bild.png".
export function outputName(sourceName: string, extension: string): string {
  const dot = sourceName.indexOf(".");
  return `${dot < 0 ? sourceName : sourceName.slice(0, dot)}.${extension}`;
}

// Common media types by extension; the engines' own lists fill in the rest.
const MIME_BY_EXTENSION: Record<string, string> = {
  aac: "audio/aac",
  ac3: "audio/ac3",
  aif: "audio/x-aiff",
  aiff: "audio/x-aiff",
  amr: "audio/amr",
  apng: "image/apng",
  asf: "video/x-ms-asf",
  au: "audio/basic",
  avi: "video/x-msvideo",
  avif: "image/avif",
  bmp: "image/bmp",
  caf: "audio/x-caf",
  dds: "image/vnd-ms.dds",
  exr: "image/x-exr",
  flac: "audio/flac",
  flv: "video/x-flv",
  gif: "image/gif",
  h264: "video/h264",
  heic: "image/heic",
  heif: "image/heif",
  ico: "image/x-icon",
  j2k: "image/jp2",
  jp2: "image/jp2",
  jpeg: "image/jpeg",
  jpg: "image/jpeg",
  json: "application/json",
  jxl: "image/jxl",
  m4a: "audio/mp4",
  m4v: "video/x-m4v",
  mid: "audio/midi",
  mkv: "video/x-matroska",
  mov: "video/quicktime",
  mp2: "audio/mpeg",
  mp3: "audio/mpeg",
  mp4: "video/mp4",
  mpeg: "video/mpeg",
  mpg: "video/mpeg",
  oga: "audio/ogg",
  ogg: "audio/ogg",
  ogv: "video/ogg",
  opus: "audio/opus",
  pbm: "image/x-portable-bitmap",
  pcx: "image/x-pcx",
  pdf: "application/pdf",
  pgm: "image/x-portable-graymap",
  png: "image/png",
  pnm: "image/x-portable-anymap",
  ppm: "image/x-portable-pixmap",
  psd: "image/vnd.adobe.photoshop",
  qoi: "image/qoi",
  svg: "image/svg+xml",
  tga: "image/x-tga",
  tif: "image/tiff",
  tiff: "image/tiff",
  ts: "video/mp2t",
  txt: "text/plain",
  vtf: "image/vtf",
  wav: "audio/x-wav",
  weba: "audio/webm",
  webm: "video/webm",
  webp: "image/webp",
  wma: "audio/x-ms-wma",
  wmv: "video/x-ms-wmv",
  xbm: "image/x-xbitmap",
  xpm: "image/x-xpixmap",
};

const MIME_FIXES: Record<string, string> = {
  "audio/x-wav": "audio/wav",
  "audio/vnd.wave": "audio/wav",
  "image/x-icon": "image/vnd.microsoft.icon",
  "image/vtf": "image/x-vtf",
  "image/qoi": "image/x-qoi",
  "video/bink": "video/vnd.radgamettools.bink",
  "video/binka": "audio/vnd.radgamettools.bink",
};

export function mimeForExtension(extension: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(MIME_BY_EXTENSION, extension) ? MIME_BY_EXTENSION[extension] : undefined;
}

export function normaliseMime(mime: string): string {
  return Object.prototype.hasOwnProperty.call(MIME_FIXES, mime) ? MIME_FIXES[mime] : mime;
}

export interface FormatLine {
  flags: string;
  names: string[];
  description: string;
}

// The table of ffmpeg's "-formats": the lines between the first " --" rule and the next one.
export function parseFormatTable(log: string): FormatLine[] {
  const rule = " --\n";
  const start = log.indexOf(rule);
  if (start < 0) return [];
  const body = log.slice(start + rule.length);
  const end = body.indexOf(rule);
  const lines: FormatLine[] = [];
  for (const raw of (end < 0 ? body : body.slice(0, end)).split("\n")) {
    const parts = raw.replace(/ +/g, " ").trim().split(" ");
    if (parts.length < 2) continue;
    const description = parts.slice(2).join(" ");
    if (description.startsWith("piped ")) continue;
    lines.push({ flags: parts[0], names: parts[1].split(","), description });
  }
  return lines;
}

// The name a line's muxer help is asked for; the still-image muxer is known as "apng".
export function probeName(line: FormatLine): string {
  return line.names[0] === "png" ? "apng" : line.names[0];
}

// Extension and media type from ffmpeg's "-h muxer=…" text, or null when either is missing.
export function parseMuxerHelp(log: string): { extension: string; mime: string } | null {
  const extensionsAt = log.indexOf("Common extensions: ");
  const mimeAt = log.indexOf("Mime type: ");
  if (extensionsAt < 0 || mimeAt < 0) return null;
  const extensionsText = log.slice(extensionsAt + "Common extensions: ".length);
  const stop = extensionsText.indexOf(".");
  if (stop < 0) return null;
  const extension = extensionsText.slice(0, stop).split(",")[0].trim();
  const mimeLine = log.slice(mimeAt + "Mime type: ".length).split("\n")[0];
  const mime = mimeLine.split(".").slice(0, -1).join(".").trim();
  if (extension === "" || mime === "") return null;
  return { extension, mime };
}

// One entry per name of a format line, with what its muxer help said (or null).
export function ffmpegEntries(line: FormatLine, help: { extension: string; mime: string } | null): FormatEntry[] {
  return line.names.map((name) => {
    const extension = help?.extension ?? name;
    const mime = help?.mime ?? mimeForExtension(name) ?? `video/${name}`;
    return {
      name: line.names.length > 1 ? `${line.description} / ${name}` : line.description,
      format: name,
      extension,
      mime: normaliseMime(mime),
      from: line.flags.includes("D"),
      to: line.flags.includes("E"),
      internal: name,
    };
  });
}

// Moves the named formats to the front in the given order; the others keep theirs.
export function putFirst(entries: FormatEntry[], first: string[]): FormatEntry[] {
  const rank = (entry: FormatEntry) => {
    const at = first.indexOf(entry.format);
    return at < 0 ? first.length : at;
  };
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => rank(a.entry) - rank(b.entry) || a.index - b.index)
    .map(({ entry }) => entry);
}

export function finishFfmpegEntries(entries: FormatEntry[]): FormatEntry[] {
  const ordered = putFirst(entries, ["webm", "mp4", "gif"]);
  const avif = ordered.findIndex((entry) => entry.mime === "image/avif");
  if (avif >= 0) ordered.splice(avif, 1);
  return ordered;
}

export interface MagickFormat {
  format: string;
  description: string;
  mimeType: string | null;
  supportsReading: boolean;
  supportsWriting: boolean;
}

const MAGICK_SKIPPED_TYPES = ["application/json", "application/pdf"];

export function magickEntries(formats: readonly MagickFormat[]): FormatEntry[] {
  const entries: FormatEntry[] = [];
  for (const info of formats) {
    const id = info.format.toLowerCase();
    if (id === "apng") continue;
    const mime = info.mimeType ?? mimeForExtension(id);
    if (mime === undefined || mime === "") continue;
    if (mime.startsWith("text/") || mime.startsWith("video/") || MAGICK_SKIPPED_TYPES.includes(mime)) continue;
    entries.push({
      name: info.description,
      format: id,
      extension: id,
      mime: normaliseMime(mime),
      from: info.supportsReading,
      to: info.supportsWriting,
      internal: info.format,
    });
  }
  return putFirst(entries, ["png", "jpeg", "gif"]);
}

// The targets offered for a source: the first list that reads the source wins each extension.
export function compatibleTargets(lists: FormatEntry[][], fileName: string): FormatEntry[] {
  const extension = sourceExtension(fileName);
  if (extension === "") return [];
  const targets: FormatEntry[] = [];
  for (const entries of lists) {
    if (!entries.some((entry) => entry.extension === extension && entry.from)) continue;
    for (const entry of entries) if (entry.to && !targets.some((target) => target.extension === entry.extension)) targets.push(entry);
  }
  return targets.sort((a, b) => a.name.localeCompare(b.name, "de"));
}

// The size to retry with when ffmpeg's encoder named the sizes it accepts: the last one listed.
export function validSizeFromLog(log: string): string | null {
  const at = log.indexOf("Valid sizes are ");
  if (at < 0) return null;
  const rest = log.slice(at + "Valid sizes are ".length);
  const stop = rest.indexOf(".");
  const words = (stop < 0 ? rest : rest.slice(0, stop)).trim().split(/\s+/);
  const size = words[words.length - 1];
  return size === undefined || size === "" ? null : size;
}

export const conversionFailed = (log: string) => log.includes("Conversion failed!\n");

// The concat list that feeds the source to ffmpeg; still images stay one second each.
export function concatList(inputName: string, sourceMime: string): string {
  const still = sourceMime === "image/png" || sourceMime === "image/jpeg";
  return `file '${inputName}'\n${still ? "duration 1\n" : ""}`;
}

export function ffmpegArguments(target: FormatEntry, extra: string[]): string[] {
  return [
    "-hide_banner",
    "-f",
    "concat",
    "-safe",
    "0",
    "-i",
    "list.txt",
    "-f",
    target.internal,
    ...(target.mime === "video/mp4" ? ["-pix_fmt", "yuv420p"] : []),
    ...extra,
    "output",
  ];
}
