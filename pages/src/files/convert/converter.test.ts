import { afterEach, describe, expect, it, vi } from "vitest";

import {
  Converter,
  FfmpegHandler,
  MagickHandler,
  NO_CONVERTER,
  NOT_READY,
  PROBE_TIMEOUT_MS,
  PROBE_TRIES,
  type FfmpegEngine,
  type MagickEngine,
} from "./converter";

// What one run of the fake ffmpeg does: write log lines and settle, or never answer.
type Run = { lines?: string[]; fail?: string; hang?: boolean; output?: Uint8Array };

const FORMATS = [" --", " DE wav   WAV", " DE mp3   MP3", "  E gif   GIF", " --"];
const HELP: Record<string, string[]> = {
  "muxer=wav": ["    Common extensions: wav.", "    Mime type: audio/x-wav."],
  "muxer=mp3": ["    Common extensions: mp3.", "    Mime type: audio/mpeg."],
  "muxer=gif": ["    Common extensions: gif.", "    Mime type: image/gif."],
};

// A fake engine maker: every load is a new engine over one shared script and record.
function fakeFfmpeg(script: (args: string[], attempt: number) => Run | undefined = () => undefined) {
  const record = { loads: 0, runs: [] as string[][], files: [] as { name: string; data: string }[], terminated: 0 };
  const seen = new Map<string, number>();
  const load = async (): Promise<FfmpegEngine> => {
    record.loads++;
    const listeners = new Set<(line: string) => void>();
    const fs = new Map<string, Uint8Array | string>();
    return {
      exec: (args) => {
        record.runs.push(args);
        const key = args.join(" ");
        const attempt = (seen.get(key) ?? 0) + 1;
        seen.set(key, attempt);
        const run = script(args, attempt) ?? defaultRun(args);
        if (run.hang) return new Promise<number>(() => {});
        for (const line of run.lines ?? []) for (const listener of listeners) listener(line);
        if (run.fail !== undefined) return Promise.reject(new Error(run.fail));
        if (run.output !== undefined) fs.set("output", run.output);
        return Promise.resolve(0);
      },
      onLog: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      writeFile: async (name, data) => {
        fs.set(name, data);
        record.files.push({ name, data: typeof data === "string" ? data : `${data.length} bytes` });
      },
      readFile: async (name) => {
        const data = fs.get(name);
        if (data === undefined || typeof data === "string") throw new Error(`no ${name}`);
        return data;
      },
      deleteFile: async (name) => {
        if (!fs.delete(name)) throw new Error(`no ${name}`);
      },
      terminate: () => {
        record.terminated++;
      },
    };
  };
  return { load, record };
}

function defaultRun(args: string[]): Run {
  if (args[0] === "-formats") return { lines: FORMATS };
  if (args[1] === "-h") return { lines: HELP[args[2]] ?? ["Unknown format"] };
  return { lines: ["size=1kB"], output: new Uint8Array([1, 2, 3]) };
}

const magick = (convert = vi.fn(async () => new Uint8Array([9]))) => {
  const engine: MagickEngine = {
    formats: () => [
      { format: "PNG", description: "Portable Network Graphics", mimeType: "image/png", supportsReading: true, supportsWriting: true },
      { format: "GIF", description: "Graphics Interchange Format", mimeType: "image/gif", supportsReading: true, supportsWriting: true },
      { format: "WAV", description: "not really", mimeType: "audio/wav", supportsReading: true, supportsWriting: true },
    ],
    convert,
  };
  return { load: vi.fn(async () => engine), convert };
};

const source = (name: string) => ({ name, bytes: async () => new Uint8Array([7, 7]) });

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("format queries", () => {
  it("starts each engine once, frees ffmpeg afterwards and offers a shared extension as ffmpeg's", async () => {
    const ffmpeg = fakeFfmpeg();
    const images = magick();
    const converter = new Converter([new FfmpegHandler(ffmpeg.load), new MagickHandler(images.load)]);
    const [first, second] = await Promise.all([converter.getCompatibleFormats("Ton.wav"), converter.getCompatibleFormats("x.wav")]);
    expect(first.map((target) => `${target.extension} ${target.name}`)).toEqual(["gif GIF", "mp3 MP3", "png Portable Network Graphics", "wav WAV"]);
    expect(second).toEqual(first);
    // ImageMagick's own entries when ffmpeg does not read the source.
    expect((await converter.getCompatibleFormats("Bild.png")).map((target) => `${target.extension} ${target.internal}`)).toEqual([
      "gif GIF",
      "wav WAV",
      "png PNG",
    ]);
    expect(ffmpeg.record.loads).toBe(1);
    expect(ffmpeg.record.terminated).toBe(1);
    expect(images.load).toHaveBeenCalledTimes(1);
    expect(ffmpeg.record.runs.map((args) => args.join(" "))).toEqual([
      "-formats -hide_banner",
      "-hide_banner -h muxer=wav",
      "-hide_banner -h muxer=mp3",
      "-hide_banner -h muxer=gif",
    ]);
  });

  it("skips an engine that fails to start, logs it, and tries it again at the next query", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    const ffmpeg = fakeFfmpeg();
    const load = async () => {
      if (broken) throw new Error("no wasm");
      return ffmpeg.load();
    };
    const converter = new Converter([new FfmpegHandler(load)]);
    expect((await converter.getCompatibleFormats("Ton.wav")).map((target) => target.extension)).toEqual([]);
    expect(error).toHaveBeenCalledWith("The FFmpeg converter could not start:", expect.any(Error));
    broken = false;
    expect((await converter.getCompatibleFormats("Ton.wav")).map((target) => target.extension)).toEqual(["gif", "mp3", "wav"]);
  });

  it("gives a hanging probe a fresh engine after the time-out and a run out of bounds (in either engine's words) another go", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const ffmpeg = fakeFfmpeg((args, attempt) => {
      if (args[0] === "-formats" && attempt === 1) return { hang: true };
      if (args[2] === "muxer=mp3" && attempt === 1) return { lines: ["stale line"], fail: "RuntimeError: memory access out of bounds" };
      if (args[2] === "muxer=mp3" && attempt === 2)
        return { fail: `RuntimeError: Out of bounds memory access (evaluating 'Module["_malloc"](len)')` };
      return undefined;
    });
    const handler = new FfmpegHandler(ffmpeg.load);
    const started = handler.init();
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS);
    await started;
    expect(handler.supportedFormats.find((entry) => entry.format === "mp3")).toEqual(
      expect.objectContaining({ extension: "mp3", mime: "audio/mpeg" }),
    );
    // One start, one fresh engine after the time-out, two after the out-of-bounds failures.
    expect(ffmpeg.record.loads).toBe(4);
    expect(ffmpeg.record.terminated).toBe(4);
  });

  it("gives up after the last try, and passes other failures on at once", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const hanging = fakeFfmpeg((args) => (args[0] === "-formats" ? { hang: true } : undefined));
    const handler = new FfmpegHandler(hanging.load);
    const started = handler.init().then(
      () => "ready",
      (failure: Error) => failure.message,
    );
    await vi.advanceTimersByTimeAsync(PROBE_TIMEOUT_MS * PROBE_TRIES);
    expect(await started).toBe(`ffmpeg gave no answer within ${PROBE_TIMEOUT_MS} ms`);
    expect(hanging.record.runs.length).toBe(PROBE_TRIES);
    expect(handler.ready).toBe(false);

    const failing = fakeFfmpeg((args) => (args[0] === "-formats" ? { fail: "Aborted()" } : undefined));
    await expect(new FfmpegHandler(failing.load).init()).rejects.toThrow("Aborted()");
    expect(failing.record.runs.length).toBe(1);
  });
});

describe("conversion", () => {
  const ready = async (script?: Parameters<typeof fakeFfmpeg>[0], images = magick()) => {
    const ffmpeg = fakeFfmpeg(script);
    const converter = new Converter([new FfmpegHandler(ffmpeg.load), new MagickHandler(images.load)]);
    const targets = await converter.getCompatibleFormats("Ton.wav");
    const target = (extension: string) => targets.find((entry) => entry.extension === extension)!;
    return { converter, ffmpeg, target, images };
  };

  it("runs in a fresh ffmpeg engine, feeds it the source through a list and names the output", async () => {
    const { converter, ffmpeg, target } = await ready();
    const outputs = await converter.convertFile(source("Ton.neu.wav"), target("mp3"));
    expect(outputs).toEqual([{ name: "Ton.mp3", bytes: new Uint8Array([1, 2, 3]) }]);
    expect(ffmpeg.record.loads).toBe(2);
    expect(ffmpeg.record.files).toEqual([
      { name: "file_0.wav", data: "2 bytes" },
      { name: "list.txt", data: "file 'file_0.wav'\n" },
    ]);
    expect(ffmpeg.record.runs.at(-1)).toEqual(["-hide_banner", "-f", "concat", "-safe", "0", "-i", "list.txt", "-f", "mp3", "output"]);
    await converter.convertFile(source("b.wav"), target("wav"));
    expect(ffmpeg.record.loads).toBe(3);
  });

  it.each([
    [
      "retries once with the last valid size",
      ["Valid sizes are 128x96, 176x144, and 352x288.", "Conversion failed!"],
      false,
      { outputs: 1, runs: 2, error: null },
    ],
    [
      "fails with the whole log when the retry fails too",
      ["Valid sizes are 128x96, 176x144, and 352x288.", "Conversion failed!"],
      true,
      { outputs: 0, runs: 2, error: "Valid sizes are 128x96, 176x144, and 352x288.\nConversion failed!\n" },
    ],
    [
      "fails with the whole log when no sizes are named",
      ["Error opening output", "Conversion failed!"],
      false,
      { outputs: 0, runs: 1, error: "Error opening output\nConversion failed!\n" },
    ],
  ])("%s", async (_, failedLog, retryFails, expected) => {
    const { converter, ffmpeg, target } = await ready((args) => {
      if (args.at(-1) !== "output") return undefined;
      if (!args.includes("-s") || retryFails) return { lines: failedLog };
      return undefined;
    });
    const before = ffmpeg.record.runs.length;
    const outcome = await converter.convertFile(source("Ton.wav"), target("gif")).then(
      (outputs) => ({ outputs: outputs.length, error: null }),
      (failure: Error) => ({ outputs: 0, error: failure.message }),
    );
    const runs = ffmpeg.record.runs.slice(before);
    expect({ ...outcome, runs: runs.length }).toEqual(expected);
    if (runs.length === 2) expect(runs[1].slice(-3)).toEqual(["-s", "352x288", "output"]);
  });

  it("fails with the log when ffmpeg leaves no output without saying so", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { converter, target } = await ready((args) => (args.at(-1) === "output" ? { lines: ["Output file is empty"] } : undefined));
    await expect(converter.convertFile(source("Ton.wav"), target("mp3"))).rejects.toThrow("Output file is empty\n");
  });

  it("keeps each run's log to itself", async () => {
    const { converter, target } = await ready((args) => {
      if (args.at(-1) !== "output") return undefined;
      return !args.includes("-s") ? { lines: ["Valid sizes are 1x1.", "Conversion failed!"] } : { lines: ["second run"], output: undefined };
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    // The retry writes no output: its failure carries only its own line.
    await expect(converter.convertFile(source("Ton.wav"), target("gif"))).rejects.toThrow(/^second run\n$/);
  });

  it("uses ImageMagick for what ffmpeg cannot read, with the engines' own format names", async () => {
    const { converter, images } = await ready();
    const png = (await converter.getCompatibleFormats("Bild.gif")).find((target) => target.extension === "png")!;
    expect(png.internal).toBe("PNG");
    expect(await converter.convertFile(source("Bild.neu.gif"), png)).toEqual([{ name: "Bild.png", bytes: new Uint8Array([9]) }]);
    expect(images.convert).toHaveBeenCalledWith(new Uint8Array([7, 7]), "GIF", "PNG");
  });

  it("fails with the converter's text when no engine reads the source and writes the target", async () => {
    const { converter, target } = await ready();
    await expect(converter.convertFile(source("notes.txt"), target("mp3"))).rejects.toThrow(NO_CONVERTER);
    await expect(converter.convertFile(source("README"), target("mp3"))).rejects.toThrow(NO_CONVERTER);
  });

  it("is not ready when the fresh engine cannot be loaded", async () => {
    let loads = 0;
    const ffmpeg = fakeFfmpeg();
    const handler = new FfmpegHandler(async () => {
      loads++;
      if (loads > 1) throw new Error(NOT_READY);
      return ffmpeg.load();
    });
    await handler.init();
    const [wav] = handler.supportedFormats;
    await expect(handler.doConvert([{ name: "a.wav", bytes: new Uint8Array() }], wav, wav, [])).rejects.toThrow(NOT_READY);
  });
});
