// One run of the PDF tools dialog over its list: merging saves one file; converting and
// compressing go file by file, and a failing file never stops the others.
import { errorText } from "../native";
import { failureLine, INVALID_NAME, mergeFileName, progressText, resultText, type ConvertTarget, type PdfAction } from "./pdf_dialog_rules";
import type { CompressionLevel, GeneratedOutput } from "./pdf_tools";

// The part of the PDF tools a run uses.
export interface RunTools {
  mergePdfFiles(paths: readonly string[], name: string): Promise<GeneratedOutput>;
  compressPdfFile(path: string, level: CompressionLevel): Promise<GeneratedOutput>;
  convertPdfToText(path: string): Promise<GeneratedOutput>;
  convertPdfToImages(path: string, format: "png" | "jpg", onOutput: (output: GeneratedOutput) => Promise<void>): Promise<void>;
  savePdfOutput(folder: string, output: GeneratedOutput): Promise<string>;
}

export interface RunRequest {
  action: PdfAction;
  files: readonly { path: string; name: string }[];
  folder: string;
  mergeName: string;
  target: ConvertTarget;
  level: CompressionLevel;
}

export interface RunOutcome {
  created: number;
  result: string | null;
  error: string | null;
}

function lastComponent(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export async function runPdfTools(tools: RunTools, request: RunRequest, onProgress: (text: string) => void): Promise<RunOutcome> {
  const { action, files, folder } = request;
  if (action === "merge") {
    const name = mergeFileName(request.mergeName);
    if (name === null) return { created: 0, result: null, error: INVALID_NAME };
    onProgress("Seiten werden zusammengefügt…");
    try {
      const output = await tools.mergePdfFiles(
        files.map((file) => file.path),
        name,
      );
      const saved = await tools.savePdfOutput(folder, output);
      return { created: 1, result: `Gespeichert als „${lastComponent(saved)}“`, error: null };
    } catch (failure) {
      return { created: 0, result: null, error: errorText(failure) };
    }
  }
  let created = 0;
  const failures: string[] = [];
  for (const [index, file] of files.entries()) {
    onProgress(progressText(action, index + 1, files.length, file.name));
    try {
      if (action === "compress") {
        await tools.savePdfOutput(folder, await tools.compressPdfFile(file.path, request.level));
        created += 1;
      } else if (request.target === "txt") {
        await tools.savePdfOutput(folder, await tools.convertPdfToText(file.path));
        created += 1;
      } else {
        // Page images are saved as they come, so a later page's failure keeps the earlier ones.
        await tools.convertPdfToImages(file.path, request.target, async (output) => {
          await tools.savePdfOutput(folder, output);
          created += 1;
        });
      }
    } catch (failure) {
      failures.push(failureLine(file.name, errorText(failure)));
    }
  }
  return { created, result: resultText(created, folder), error: failures.length > 0 ? failures.join("\n") : null };
}
