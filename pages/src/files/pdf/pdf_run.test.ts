import { describe, expect, it } from "vitest";

import type { GeneratedOutput } from "./pdf_tools";
import { runPdfTools, type RunRequest, type RunTools } from "./pdf_run";

const FOLDER = "/home/anna/Ziel";
const files = ["a.pdf", "b.pdf", "c.pdf"].map((name) => ({ name, path: `/home/anna/Dokumente/${name}` }));

// Tools that fail for the paths in `failing` and record what was saved where.
function fakeTools(failing: Record<string, string> = {}, pagesPerFile = 2) {
  const saved: string[] = [];
  const calls: string[] = [];
  const check = (path: string) => {
    if (failing[path] !== undefined) throw new Error(failing[path]);
  };
  const output = (name: string): GeneratedOutput => ({ name, bytes: new Uint8Array([1]) });
  const tools: RunTools = {
    mergePdfFiles: async (paths, name) => {
      calls.push(`merge ${paths.join(",")} ${name}`);
      paths.forEach(check);
      return output(name);
    },
    compressPdfFile: async (path, level) => {
      calls.push(`compress ${path} ${level}`);
      check(path);
      return output(`${path} komprimiert`);
    },
    convertPdfToText: async (path) => {
      check(path);
      return output(`${path}.txt`);
    },
    convertPdfToImages: async (path, format, onOutput) => {
      for (let page = 1; page <= pagesPerFile; page += 1) {
        if (page === 2) check(path);
        await onOutput(output(`${path} Seite ${page}.${format}`));
      }
    },
    savePdfOutput: async (folder, generated) => {
      saved.push(`${folder}|${generated.name}`);
      // The native side picks a free name when the requested one is taken.
      return `${folder}/${generated.name.replace(/\.pdf$/, " (1).pdf")}`;
    },
  };
  return { tools, saved, calls };
}

const request = (overrides: Partial<RunRequest>): RunRequest => ({
  action: "compress",
  files,
  folder: FOLDER,
  mergeName: "Zusammengefügt.pdf",
  target: "png",
  level: "balanced",
  ...overrides,
});

describe("a PDF tools run", () => {
  it("compresses three files of which one fails: two are created and the failure is listed", async () => {
    const { tools, saved } = fakeTools({ [files[1].path]: "Die PDF ist bereits kleiner." });
    const progress: string[] = [];
    const outcome = await runPdfTools(tools, request({ level: "small" }), (text) => progress.push(text));
    expect(outcome).toEqual({ created: 2, result: `2 Dateien in ${FOLDER} erstellt`, error: "b.pdf: Die PDF ist bereits kleiner." });
    expect(saved).toHaveLength(2);
    expect(progress).toEqual(["Komprimiere 1 von 3: a.pdf", "Komprimiere 2 von 3: b.pdf", "Komprimiere 3 von 3: c.pdf"]);
  });

  it("collects every failure, one per line, and reports that nothing was created", async () => {
    const { tools } = fakeTools(Object.fromEntries(files.map((file) => [file.path, "kaputt"])));
    const outcome = await runPdfTools(tools, request({ action: "convert", target: "txt" }), () => {});
    expect(outcome).toEqual({ created: 0, result: "Es wurden keine Dateien erstellt.", error: "a.pdf: kaputt\nb.pdf: kaputt\nc.pdf: kaputt" });
  });

  it("counts every saved page image, also those saved before a later page failed", async () => {
    const { tools, saved } = fakeTools({ [files[0].path]: "Seite 2 kaputt" }, 3);
    const outcome = await runPdfTools(tools, request({ action: "convert", target: "jpg" }), () => {});
    // a.pdf saves page 1 and fails on page 2; b.pdf and c.pdf save three pages each.
    expect(outcome.created).toBe(7);
    expect(saved[0]).toBe(`${FOLDER}|${files[0].path} Seite 1.jpg`);
    expect(outcome.error).toBe("a.pdf: Seite 2 kaputt");
    expect(outcome.result).toBe(`7 Dateien in ${FOLDER} erstellt`);
  });

  it.each([
    ["Bericht.PDF", "Bericht.pdf"],
    ["  Akte  ", "Akte.pdf"],
  ])("merges in list order under %j and shows the saved name", async (typed, name) => {
    const { tools, calls } = fakeTools();
    const progress: string[] = [];
    const outcome = await runPdfTools(tools, request({ action: "merge", mergeName: typed, files: [files[2], files[0]] }), (text) =>
      progress.push(text),
    );
    expect(calls).toEqual([`merge ${files[2].path},${files[0].path} ${name}`]);
    expect(progress).toEqual(["Seiten werden zusammengefügt…"]);
    expect(outcome).toEqual({ created: 1, result: `Gespeichert als „${name.replace(".pdf", " (1).pdf")}“`, error: null });
  });

  it.each(["a/b", "", "  .pdf", "x:y"])("refuses the merge name %j before any work", async (typed) => {
    const { tools, calls, saved } = fakeTools();
    const outcome = await runPdfTools(tools, request({ action: "merge", mergeName: typed }), () => {});
    expect(outcome).toEqual({ created: 0, result: null, error: "Gib einen gültigen Dateinamen für die PDF ein." });
    expect(calls).toEqual([]);
    expect(saved).toEqual([]);
  });

  it("a failing merge saves nothing and shows the message", async () => {
    const { tools, saved } = fakeTools({ [files[1].path]: `${files[1].path} enthält keine Seiten.` });
    const outcome = await runPdfTools(tools, request({ action: "merge" }), () => {});
    expect(outcome).toEqual({ created: 0, result: null, error: `${files[1].path} enthält keine Seiten.` });
    expect(saved).toEqual([]);
  });
});
