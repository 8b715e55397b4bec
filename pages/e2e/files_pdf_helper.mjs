// Fixture PDFs made with pdf-lib, and the commands the PDF tools, previews and tags use, answered
// from memory on top of the file manager's test bridge.
import { randomBytes } from "node:crypto";

import { PDFDocument, StandardFonts } from "pdf-lib";

import { HOME_DIR, openFiles, record, sampleTree } from "./files_harness.mjs";

export const PDF_DIR = `${HOME_DIR}/Akten`;

async function textPdf(pages, { size = [400, 300], attachment = 0 } = {}) {
  const document = await PDFDocument.create();
  const font = await document.embedFont(StandardFonts.Helvetica);
  for (const [index, lines] of pages.entries()) {
    const page = document.addPage(Array.isArray(size[0]) ? size[index] : size);
    lines.forEach((line, row) => page.drawText(line, { x: 30, y: page.getHeight() - 50 - row * 24, size: 16, font }));
  }
  // Incompressible data the page images leave behind, so compressing really shrinks the file.
  if (attachment > 0) await document.attach(randomBytes(attachment), "daten.bin", { mimeType: "application/octet-stream" });
  return document.save();
}

// name -> bytes of every fixture PDF.
export async function buildFixtures() {
  const twelve = Array.from({ length: 12 }, (_, index) => [`Blatt ${index + 1}`]);
  const empty = await PDFDocument.create();
  return {
    "Brief.pdf": await textPdf([["Guten Tag"], ["Freundliche Grüsse"]]),
    "Anhang.PDF": await textPdf([["Anlage"]], { size: [200, 500] }),
    "Scan gross.pdf": await textPdf([["Gescannt"], ["Seite zwei"]], { attachment: 600_000 }),
    "Plan gross.pdf": await textPdf([["Plan"]], { attachment: 400_000 }),
    "Zwölf.pdf": await textPdf(twelve, { size: [120, 80] }),
    "Leer.pdf": await empty.save({ addDefaultPage: false }),
  };
}

// The folder of the fixtures beside the sample tree; `existing` names files already there.
export function pdfTree(fixtures, { existing = [] } = {}) {
  const tree = sampleTree();
  let id = 100;
  tree[HOME_DIR].push(record(PDF_DIR, { dir: true }));
  tree[PDF_DIR] = [
    ...Object.entries(fixtures).map(([name, bytes]) => ({ ...record(`${PDF_DIR}/${name}`, { size: bytes.length }), id: id++ })),
    ...existing.map((name) => ({ ...record(`${PDF_DIR}/${name}`, { size: 10 }), id: id++ })),
  ];
  return tree;
}

// Runs in the page after the bridge: reads answer from the fixtures, saves land in __test.saved.
function installPdfCommands({ files, tags }) {
  const test = window.__test;
  const bytesOf = (path) => {
    const base64 = files[path];
    if (base64 === undefined) throw "Das ist keine gewöhnliche Datei.";
    return base64;
  };
  const decode = (base64) => Array.from(atob(base64), (char) => char.charCodeAt(0));
  const allTags = [...tags];
  test.saved = [];
  Object.assign((window.__fakeCommands ??= {}), {
    read_file_bytes: ({ path }) => decode(bytesOf(path)),
    get_pdf_preview: ({ path }) => `data:application/pdf;base64,${bytesOf(path)}`,
    get_text_preview: ({ path }) => `Text von ${path}`,
    get_all_tags: () => allTags,
    save_generated_file: ({ destinationDirectory, fileName, bytes }, tree) => {
      const taken = (name) =>
        (tree[destinationDirectory] ?? []).some((item) => item.name === name) ||
        test.saved.some((file) => file.path === `${destinationDirectory}/${name}`);
      const dot = fileName.lastIndexOf(".");
      const [stem, ext] = dot > 0 ? [fileName.slice(0, dot), fileName.slice(dot)] : [fileName, ""];
      let name = fileName;
      for (let n = 1; taken(name); n += 1) name = `${stem} (${n})${ext}`;
      const path = `${destinationDirectory}/${name}`;
      test.saved.push({ path, name, bytes });
      return path;
    },
    add_tag_to_path: ({ path, tagName }, tree) => {
      let tag = allTags.find((entry) => entry.name === tagName);
      if (tag === undefined) {
        tag = { id: 500 + allTags.length, name: tagName, color: "#3b82f6" };
        allTags.push(tag);
      }
      for (const item of Object.values(tree).flat()) if (item.path === path && !item.tags.some((entry) => entry.id === tag.id)) item.tags.push(tag);
      return null;
    },
    remove_tag: ({ fileId, tagId }, tree) => {
      for (const item of Object.values(tree).flat()) if (item.id === fileId) item.tags = item.tags.filter((entry) => entry.id !== tagId);
      return null;
    },
  });
}

// Opens the files page with the fixtures at their paths; options as for openFiles.
export function openWithPdfs(pages, fixtures, { tags = [], existing = [], ...options } = {}) {
  const files = Object.fromEntries(Object.entries(fixtures).map(([name, bytes]) => [`${PDF_DIR}/${name}`, Buffer.from(bytes).toString("base64")]));
  const wrapped = {
    open: (path, openOptions) =>
      pages.open(path, {
        ...openOptions,
        beforeLoad: async (page) => {
          await openOptions.beforeLoad(page);
          await page.addInitScript(installPdfCommands, { files, tags });
        },
      }),
  };
  return openFiles(wrapped, { path: `/files.html?path=${encodeURIComponent(PDF_DIR)}`, tree: pdfTree(fixtures, { existing }), ...options });
}

export const saved = (opened) => opened.page.evaluate(() => window.__test.saved.map(({ path, name, bytes }) => ({ path, name, bytes })));
