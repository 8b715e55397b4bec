// The two WebAssembly engines, loaded from the page's own assets: the build copies the modules
// and the ffmpeg core script under hashed names, and nothing is fetched from elsewhere.
import { FFmpeg } from "@ffmpeg/ffmpeg";
import coreUrl from "@ffmpeg/core?url";
import coreWasmUrl from "@ffmpeg/core/wasm?url";
import { ImageMagick, initializeImageMagick, Magick, type MagickFormat } from "@imagemagick/magick-wasm";
import magickWasmUrl from "@imagemagick/magick-wasm/magick.wasm?url";

import { Converter, FfmpegHandler, MagickHandler, type FfmpegEngine, type MagickEngine } from "./converter";

const absolute = (url: string) => new URL(url, document.baseURI).href;

export async function loadFfmpeg(): Promise<FfmpegEngine> {
  const ffmpeg = new FFmpeg();
  try {
    await ffmpeg.load({ coreURL: absolute(coreUrl), wasmURL: absolute(coreWasmUrl) });
  } catch (failure) {
    ffmpeg.terminate();
    throw failure;
  }
  return {
    exec: (args) => ffmpeg.exec(args),
    onLog(listener) {
      const callback = ({ message }: { message: string }) => listener(message);
      ffmpeg.on("log", callback);
      return () => ffmpeg.off("log", callback);
    },
    writeFile: async (path, data) => {
      await ffmpeg.writeFile(path, data);
    },
    readFile: async (path) => {
      const data = await ffmpeg.readFile(path);
      return typeof data === "string" ? new TextEncoder().encode(data) : data;
    },
    deleteFile: async (path) => {
      await ffmpeg.deleteFile(path);
    },
    terminate: () => ffmpeg.terminate(),
  };
}

export async function loadMagick(): Promise<MagickEngine> {
  // The library takes a URL only over http(s); the page's own scheme is neither, so it gets bytes.
  const response = await fetch(magickWasmUrl);
  if (!response.ok) throw new Error(`magick.wasm: HTTP ${response.status}`);
  await initializeImageMagick(new Uint8Array(await response.arrayBuffer()));
  return {
    formats: () =>
      Magick.supportedFormats.map((info) => ({
        format: info.format,
        description: info.description,
        mimeType: info.mimeType,
        supportsReading: info.supportsReading,
        supportsWriting: info.supportsWriting,
      })),
    convert: async (bytes, from, to) =>
      ImageMagick.readCollection<Uint8Array>(bytes, from as MagickFormat, (images) =>
        // The callback's buffer belongs to the engine; the copy outlives it.
        images.write<Uint8Array>(to as MagickFormat, (data: Uint8Array) => data.slice()),
      ),
  };
}

// The page's one converter, made on the first open of the convert dialog.
export const converter = new Converter([new FfmpegHandler(loadFfmpeg), new MagickHandler(loadMagick)]);
