import { describe, expect, it } from "vitest";

import {
  compatibleTargets,
  concatList,
  ffmpegArguments,
  ffmpegEntries,
  finishFfmpegEntries,
  magickEntries,
  normaliseMime,
  outputName,
  parseFormatTable,
  parseMuxerHelp,
  probeName,
  sourceExtension,
  validSizeFromLog,
  type FormatEntry,
  type MagickFormat,
} from "./formats";
import { formatOption, sourceBadge } from "./ConvertDialog";

const entry = (format: string, fields: Partial<FormatEntry> = {}): FormatEntry => ({
  name: format.toUpperCase(),
  format,
  extension: format,
  mime: `image/${format}`,
  from: true,
  to: true,
  internal: format.toUpperCase(),
  ...fields,
});

describe("names", () => {
  it.each([
    ["Bild.neu.bmp", "bmp"],
    ["FOTO.JPG", "jpg"],
    ["README", "readme"],
    ["datei.", ""],
    [".bashrc", "bashrc"],
  ])("the source extension of %s is %j", (name, extension) => expect(sourceExtension(name)).toBe(extension));

  it.each([
    ["Bild.neu.bmp", "png", "Bild.png"],
    ["foto.jpg", "jpg", "foto.jpg"],
    ["Ton.wav", "mp3", "Ton.mp3"],
    ["README", "txt", "README.txt"],
  ])("%s converted to %s is named %s", (name, extension, output) => expect(outputName(name, extension)).toBe(output));

  it.each([
    ["Bild.neu.bmp", "BMP"],
    ["foto.jpg", "JPG"],
    ["README", "–"],
    ["datei.", ""],
  ])("the source badge of %s reads %j", (name, badge) => expect(sourceBadge(name)).toBe(badge));

  it("an option names the format and its extension", () => {
    expect(formatOption({ name: "Portable Network Graphics", extension: "png" })).toBe("Portable Network Graphics (.png)");
  });
});

describe("media types", () => {
  it.each([
    ["audio/x-wav", "audio/wav"],
    ["audio/vnd.wave", "audio/wav"],
    ["image/x-icon", "image/vnd.microsoft.icon"],
    ["image/vtf", "image/x-vtf"],
    ["image/qoi", "image/x-qoi"],
    ["video/bink", "video/vnd.radgamettools.bink"],
    ["video/binka", "audio/vnd.radgamettools.bink"],
    ["image/png", "image/png"],
    ["constructor", "constructor"],
  ])("%s is used as %s", (found, used) => expect(normaliseMime(found)).toBe(used));
});

const FORMATS_LOG = [
  "File formats:",
  " D. = Demuxing supported",
  " .E = Muxing supported",
  " --",
  " D  3dostr          3DO STR",
  "  E 3g2             3GP2 (3GPP file format)",
  " DE image2          image2 sequence",
  " D  png_pipe        piped png sequence",
  " DE mov,mp4,m4a     QuickTime / MOV",
  "",
  " DE wav             WAV / WAVE (Waveform Audio)",
  " E",
  " --",
  " DE after           not part of the table",
  "",
].join("\n");

describe("ffmpeg's format table", () => {
  it("reads the lines between the rules and skips piped formats and short lines", () => {
    expect(parseFormatTable(FORMATS_LOG)).toEqual([
      { flags: "D", names: ["3dostr"], description: "3DO STR" },
      { flags: "E", names: ["3g2"], description: "3GP2 (3GPP file format)" },
      { flags: "DE", names: ["image2"], description: "image2 sequence" },
      { flags: "DE", names: ["mov", "mp4", "m4a"], description: "QuickTime / MOV" },
      { flags: "DE", names: ["wav"], description: "WAV / WAVE (Waveform Audio)" },
    ]);
  });

  it("reads to the end without a closing rule, and nothing without an opening one", () => {
    expect(parseFormatTable(" --\n DE ogg  Ogg\n").map((line) => line.names)).toEqual([["ogg"]]);
    expect(parseFormatTable(" DE ogg  Ogg\n")).toEqual([]);
  });

  it.each([
    [["png"], "apng"],
    [["mov", "mp4"], "mov"],
    [["pngx"], "pngx"],
  ])("the line %j is probed as %s", (names, probe) => expect(probeName({ flags: "E", names, description: "" })).toBe(probe));

  it.each([
    ["Muxer wav [WAV / WAVE]:\n    Common extensions: wav.\n    Mime type: audio/x-wav.\n", { extension: "wav", mime: "audio/x-wav" }],
    ["Muxer image2:\n    Common extensions: bmp,dpx,jpeg,jpg.\n    Mime type: image/x-image2.\n", { extension: "bmp", mime: "image/x-image2" }],
    ["Muxer asf:\n    Common extensions: asf,wmv,wma.\n    Mime type: video/x-ms.asf.\n", { extension: "asf", mime: "video/x-ms.asf" }],
    ["Muxer mkv:\n    Common extensions: mkv.\n", null],
    ["Muxer x:\n    Mime type: video/x.\n", null],
    ["Unknown format 'dash'.\n", null],
  ])("muxer help %#", (log, help) => expect(parseMuxerHelp(log)).toEqual(help));

  it("makes one entry per name, named after the line, and falls back to the table or video/", () => {
    const line = { flags: "DE", names: ["mov", "mp4", "zzz"], description: "QuickTime / MOV" };
    expect(ffmpegEntries(line, null)).toEqual([
      { name: "QuickTime / MOV / mov", format: "mov", extension: "mov", mime: "video/quicktime", from: true, to: true, internal: "mov" },
      { name: "QuickTime / MOV / mp4", format: "mp4", extension: "mp4", mime: "video/mp4", from: true, to: true, internal: "mp4" },
      { name: "QuickTime / MOV / zzz", format: "zzz", extension: "zzz", mime: "video/zzz", from: true, to: true, internal: "zzz" },
    ]);
    expect(ffmpegEntries({ flags: "E", names: ["wav"], description: "WAV" }, { extension: "wav", mime: "audio/x-wav" })).toEqual([
      { name: "WAV", format: "wav", extension: "wav", mime: "audio/wav", from: false, to: true, internal: "wav" },
    ]);
  });

  it("puts webm, mp4 and gif first and drops the AVIF entry", () => {
    const found = ["ogg", "gif", "avif", "mp4", "wav", "webm"].map((format) =>
      entry(format, { mime: format === "avif" ? "image/avif" : `video/${format}` }),
    );
    expect(finishFfmpegEntries(found).map((e) => e.format)).toEqual(["webm", "mp4", "gif", "ogg", "wav"]);
  });
});

describe("ImageMagick's formats", () => {
  const info = (format: string, mimeType: string | null, reads = true, writes = true): MagickFormat => ({
    format,
    description: `${format} image`,
    mimeType,
    supportsReading: reads,
    supportsWriting: writes,
  });

  it("keeps image formats with a type, normalised, and puts png, jpeg and gif first", () => {
    const entries = magickEntries([
      info("BMP", "image/bmp"),
      info("APNG", "image/apng"),
      info("GIF", "image/gif"),
      info("ICO", null, true, false),
      info("TXT", "text/plain"),
      info("MP4", "video/mp4"),
      info("JSON", "application/json"),
      info("PDF", "application/pdf"),
      info("XYZ", null),
      info("JPEG", "image/jpeg"),
      info("PNG", "image/png"),
    ]);
    expect(entries.map((e) => e.format)).toEqual(["png", "jpeg", "gif", "bmp", "ico"]);
    expect(entries.find((e) => e.format === "ico")).toEqual({
      name: "ICO image",
      format: "ico",
      extension: "ico",
      mime: "image/vnd.microsoft.icon",
      from: true,
      to: false,
      internal: "ICO",
    });
  });
});

describe("offered targets", () => {
  const ffmpeg = [
    entry("wav", { name: "WAV" }),
    entry("mp3", { name: "MP3" }),
    entry("gif", { name: "GIF (ffmpeg)", internal: "gif" }),
    entry("bmp", { name: "image2 sequence", from: false }),
  ];
  const magick = [
    entry("png", { name: "Portable Network Graphics" }),
    entry("gif", { name: "GIF (magick)" }),
    entry("bmp", { name: "Bitmap" }),
    entry("ico", { name: "Icon", to: false }),
  ];

  it.each([
    ["Ton.wav", ["GIF (ffmpeg)", "image2 sequence", "MP3", "WAV"]],
    ["Bild.neu.bmp", ["Bitmap", "GIF (magick)", "Portable Network Graphics"]],
    ["icon.ICO", ["Bitmap", "GIF (magick)", "Portable Network Graphics"]],
    ["animation.gif", ["GIF (ffmpeg)", "image2 sequence", "MP3", "WAV", "Portable Network Graphics"]],
    ["README", []],
    ["notes.", []],
    ["daten.xyz", []],
  ])("%s offers %j", (name, names) => {
    const offered = compatibleTargets([ffmpeg, magick], name);
    expect(offered.map((target) => target.name)).toEqual([...names].sort((a, b) => a.localeCompare(b, "de")));
  });

  it("offers a shared extension once, as the first engine's entry", () => {
    const gif = compatibleTargets([ffmpeg, magick], "animation.gif").filter((target) => target.extension === "gif");
    expect(gif).toEqual([ffmpeg[2]]);
  });
});

describe("ffmpeg runs", () => {
  it.each([
    ["[mpeg4 @ 0x1] Valid sizes are 128x96, 176x144, 352x288, 704x576, and 1408x1152.\nConversion failed!\n", "1408x1152"],
    ["Valid sizes are 16x16.\n", "16x16"],
    ["Valid sizes are 64x64", "64x64"],
    ["Conversion failed!\n", null],
  ])("the size to retry from %j is %s", (log, size) => expect(validSizeFromLog(log)).toBe(size));

  it.each([
    ["image/png", "file 'file_0.png'\nduration 1\n"],
    ["image/jpeg", "file 'file_0.png'\nduration 1\n"],
    ["audio/wav", "file 'file_0.png'\n"],
  ])("the list for a %s source", (mime, list) => expect(concatList("file_0.png", mime)).toBe(list));

  it("asks for yuv420p only for MP4 and puts extra arguments before the output", () => {
    expect(ffmpegArguments(entry("mp4", { internal: "mp4", mime: "video/mp4" }), ["-s", "64x64"])).toEqual([
      "-hide_banner",
      "-f",
      "concat",
      "-safe",
      "0",
      "-i",
      "list.txt",
      "-f",
      "mp4",
      "-pix_fmt",
      "yuv420p",
      "-s",
      "64x64",
      "output",
    ]);
    expect(ffmpegArguments(entry("mp3", { internal: "mp3", mime: "audio/mpeg" }), [])).toEqual([
      "-hide_banner",
      "-f",
      "concat",
      "-safe",
      "0",
      "-i",
      "list.txt",
      "-f",
      "mp3",
      "output",
    ]);
  });
});
