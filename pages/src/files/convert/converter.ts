// The media and image converter: an ordered list of handlers (ffmpeg first, then ImageMagick),
// each initialised on first need. The engines are reached through small interfaces so that the
// rules for tries, retries and handler choice can be checked without WebAssembly.
import {
  compatibleTargets,
  concatList,
  conversionFailed,
  ffmpegArguments,
  ffmpegEntries,
  finishFfmpegEntries,
  magickEntries,
  outputName,
  parseFormatTable,
  parseMuxerHelp,
  probeName,
  sourceExtension,
  validSizeFromLog,
  type FormatEntry,
  type MagickFormat,
} from "./formats";

export const NOT_READY = "Der Konverter ist nicht bereit.";
export const NO_CONVERTER = "Für diese Konvertierung wurde kein passender Konverter gefunden.";

export interface SourceFile {
  name: string;
  bytes: () => Promise<Uint8Array>;
}

export interface Output {
  name: string;
  bytes: Uint8Array;
}

// One loaded ffmpeg engine (a worker with its WebAssembly module).
export interface FfmpegEngine {
  exec(args: string[]): Promise<number>;
  onLog(listener: (line: string) => void): () => void;
  writeFile(path: string, data: Uint8Array | string): Promise<void>;
  readFile(path: string): Promise<Uint8Array>;
  deleteFile(path: string): Promise<void>;
  terminate(): void;
}

export interface MagickEngine {
  formats(): readonly MagickFormat[];
  convert(bytes: Uint8Array, from: string, to: string): Promise<Uint8Array>;
}

export interface Handler {
  name: string;
  supportedFormats: FormatEntry[];
  ready: boolean;
  init(): Promise<void>;
  doConvert(inputs: { name: string; bytes: Uint8Array }[], from: FormatEntry, to: FormatEntry, extra: string[]): Promise<Output[]>;
}

export const PROBE_TIMEOUT_MS = 3000;
export const PROBE_TRIES = 5;

class TimedOut extends Error {}

export class FfmpegHandler implements Handler {
  name = "FFmpeg";
  supportedFormats: FormatEntry[] = [];
  ready = false;
  private engine: FfmpegEngine | null = null;

  constructor(private readonly loadEngine: () => Promise<FfmpegEngine>) {}

  private async restart(): Promise<void> {
    this.shutDown();
    this.engine = await this.loadEngine();
  }

  private shutDown(): void {
    const engine = this.engine;
    this.engine = null;
    engine?.terminate();
  }

  // One run and the log lines it wrote.
  private async run(args: string[], timeout?: number): Promise<string> {
    const engine = this.engine;
    if (engine === null) throw new Error(NOT_READY);
    const lines: string[] = [];
    const stop = engine.onLog((line) => lines.push(line));
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      const exec = engine.exec(args);
      if (timeout === undefined) await exec;
      else
        await Promise.race([
          exec,
          new Promise<never>((_, reject) => {
            timer = setTimeout(() => reject(new TimedOut(`ffmpeg gave no answer within ${timeout} ms`)), timeout);
          }),
        ]);
    } finally {
      clearTimeout(timer);
      stop();
    }
    return lines.map((line) => `${line}\n`).join("");
  }

  // A run that hangs or trips over its own memory gets a fresh engine and another go.
  private async runWithTries(args: string[]): Promise<string> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.run(args, PROBE_TIMEOUT_MS);
      } catch (failure) {
        // V8 says "memory access out of bounds", JavaScriptCore "Out of bounds memory access".
        const retry = failure instanceof TimedOut || /out of bounds/i.test(String(failure instanceof Error ? failure.message : failure));
        if (!retry || attempt >= PROBE_TRIES) throw failure;
        console.warn(`ffmpeg run ${args.join(" ")} failed (try ${attempt} of ${PROBE_TRIES}):`, failure);
        await this.restart();
      }
    }
  }

  async init(): Promise<void> {
    try {
      await this.restart();
      const table = parseFormatTable(await this.runWithTries(["-formats", "-hide_banner"]));
      const help = new Map<string, { extension: string; mime: string } | null>();
      const entries: FormatEntry[] = [];
      for (const line of table) {
        const probe = probeName(line);
        if (!help.has(probe)) help.set(probe, parseMuxerHelp(await this.runWithTries(["-hide_banner", "-h", `muxer=${probe}`])));
        entries.push(...ffmpegEntries(line, help.get(probe) ?? null));
      }
      this.supportedFormats = finishFfmpegEntries(entries);
      this.ready = true;
    } finally {
      // The engine's memory is given back until the first conversion.
      this.shutDown();
    }
  }

  async doConvert(inputs: { name: string; bytes: Uint8Array }[], from: FormatEntry, to: FormatEntry, extra: string[]): Promise<Output[]> {
    await this.restart();
    const engine = this.engine;
    if (engine === null) throw new Error(NOT_READY);
    const [input] = inputs;
    const inputName = `file_0.${sourceExtension(input.name)}`;
    await engine.writeFile(inputName, input.bytes);
    await engine.writeFile("list.txt", concatList(inputName, from.mime));
    const log = await this.run(ffmpegArguments(to, extra));
    await engine.deleteFile(inputName);
    if (conversionFailed(log)) {
      const size = extra.length === 0 ? validSizeFromLog(log) : null;
      if (size !== null) return this.doConvert(inputs, from, to, ["-s", size]);
      throw new Error(log);
    }
    let bytes: Uint8Array;
    try {
      bytes = await engine.readFile("output");
    } catch (failure) {
      // No output without the marker line still is a failure, told with what ffmpeg wrote.
      console.error("ffmpeg left no output:", failure);
      throw new Error(log === "" ? String(failure) : log, { cause: failure });
    }
    await engine.deleteFile("output");
    await engine.deleteFile("list.txt");
    return [{ name: outputName(input.name, to.extension), bytes }];
  }
}

export class MagickHandler implements Handler {
  name = "ImageMagick";
  supportedFormats: FormatEntry[] = [];
  ready = false;
  private engine: MagickEngine | null = null;

  constructor(private readonly loadEngine: () => Promise<MagickEngine>) {}

  async init(): Promise<void> {
    this.engine ??= await this.loadEngine();
    this.supportedFormats = magickEntries(this.engine.formats());
    this.ready = true;
  }

  async doConvert(inputs: { name: string; bytes: Uint8Array }[], from: FormatEntry, to: FormatEntry): Promise<Output[]> {
    if (this.engine === null) throw new Error(NOT_READY);
    const [input] = inputs;
    const bytes = await this.engine.convert(input.bytes, from.internal, to.internal);
    return [{ name: outputName(input.name, to.extension), bytes }];
  }
}

export class Converter {
  // Two queries at once share one start of each engine.
  private readonly starting = new Map<Handler, Promise<boolean>>();

  constructor(private readonly handlers: Handler[]) {}

  // A handler that fails to start is logged, offers nothing, and is tried again next time.
  private prepare(handler: Handler): Promise<boolean> {
    if (handler.ready) return Promise.resolve(true);
    let started = this.starting.get(handler);
    if (started === undefined) {
      started = handler
        .init()
        .then(
          () => true,
          (failure: unknown) => {
            handler.supportedFormats = [];
            console.error(`The ${handler.name} converter could not start:`, failure);
            return false;
          },
        )
        .finally(() => this.starting.delete(handler));
      this.starting.set(handler, started);
    }
    return started;
  }

  async getCompatibleFormats(fileName: string): Promise<FormatEntry[]> {
    for (const handler of this.handlers) await this.prepare(handler);
    return compatibleTargets(
      this.handlers.filter((handler) => handler.ready).map((handler) => handler.supportedFormats),
      fileName,
    );
  }

  async convertFile(file: SourceFile, target: FormatEntry, extra: string[] = []): Promise<Output[]> {
    const extension = sourceExtension(file.name);
    for (const handler of this.handlers) {
      if (!(await this.prepare(handler))) continue;
      const from = handler.supportedFormats.find((entry) => entry.extension === extension && entry.from);
      const to = handler.supportedFormats.find((entry) => entry.extension === target.extension && entry.to);
      if (from === undefined || to === undefined) continue;
      return handler.doConvert([{ name: file.name, bytes: await file.bytes() }], from, to, extra);
    }
    throw new Error(NO_CONVERTER);
  }
}
