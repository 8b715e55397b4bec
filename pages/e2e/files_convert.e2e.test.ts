// The convert dialog in Chromium with the real WebAssembly engines. Loading the engines and
// reading ffmpeg's format list take a while on a loaded machine, hence the long deadlines.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { bmp, fakeFiles, PICTURES, treeWith, wav } from "./files_convert_helpers.mjs";
import { helpers, openFiles } from "./files_harness.mjs";
import { servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);
const atPictures = `/files.html?path=${encodeURIComponent(PICTURES)}`;
const viewport = { width: 1180, height: 720 };
const ENGINE_DEADLINE = 240_000;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const startsWith = (bytes: number[] | null, prefix: number[]) => bytes !== null && prefix.every((byte, index) => bytes[index] === byte);

async function openConvert(page: Page, name: string) {
  await page.locator(`.file-view .item[aria-label="${name}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Konvertieren…" }).click();
  const dialog = page.getByRole("dialog", { name: "Datei konvertieren" });
  await dialog.getByLabel("Zielformat").waitFor({ timeout: ENGINE_DEADLINE });
  return dialog;
}

// Chooses the offered format with this extension and converts; returns the saved name.
async function convertTo(page: Page, name: string, extension: string) {
  const dialog = await openConvert(page, name);
  const options = await dialog
    .getByLabel("Zielformat")
    .locator("option")
    .evaluateAll((all) => all.map((option) => (option as HTMLOptionElement).value));
  expect(options).toContain(extension);
  await dialog.getByLabel("Zielformat").selectOption(extension);
  await dialog.getByRole("button", { name: "Konvertieren" }).click();
  await dialog.getByText("Konvertierung abgeschlossen").waitFor({ timeout: ENGINE_DEADLINE });
  const saved = await dialog.getByText(/^Gespeichert als/).innerText();
  await dialog.getByRole("button", { name: "Schliessen" }).click();
  await dialog.waitFor({ state: "detached" });
  return saved;
}

// The item menu draws with inline styles the policy blocks; that is the shell's, not this flow's.
const policyViolations = async (opened: Parameters<typeof helpers>[0]) =>
  ((await helpers(opened).violations()) as string[]).filter((violation) => violation !== "style-src-elem inline");

const fileBytes = (page: Page, path: string) =>
  page.evaluate((p) => (window as unknown as { __files: { bytes(path: string): number[] | null } }).__files.bytes(p), path);

// The size of an image as the browser decodes it.
const imageSize = (page: Page, path: string, type: string) =>
  page.evaluate(
    async ([p, t]) => {
      const bytes = (window as unknown as { __files: { bytes(path: string): number[] | null } }).__files.bytes(p);
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(bytes ?? [])], { type: t }));
      return [bitmap.width, bitmap.height];
    },
    [path, type],
  );

describe("convert dialog with the real engines", () => {
  it("converts an image and a short sound into new files beside them and never replaces one", { timeout: 600_000 }, async () => {
    const existingPng = [...PNG_SIGNATURE, 1, 2, 3];
    const files = {
      [`${PICTURES}/Bild.neu.bmp`]: bmp(24, 16),
      [`${PICTURES}/Bild.png`]: existingPng,
      [`${PICTURES}/Ton.wav`]: wav(0.5),
    };
    const opened = await openFiles(pages, { path: atPictures, viewport, tree: treeWith(files), beforeLoad: fakeFiles(files) });
    const { page } = opened;
    const h = helpers(opened);
    await page.locator('.file-view .item[aria-label="Bild.neu.bmp"]').waitFor();

    // The name is cut at the first dot; the Bild.png already there stays as it was.
    expect(await convertTo(page, "Bild.neu.bmp", "png")).toBe("Gespeichert als „Bild (1).png“");
    const [save] = await h.calls("save_generated_file");
    expect(save.args.destinationDirectory).toBe(PICTURES);
    expect(save.args.fileName).toBe("Bild.png");
    expect(await fileBytes(page, `${PICTURES}/Bild.png`)).toEqual(existingPng);
    expect(startsWith(await fileBytes(page, `${PICTURES}/Bild (1).png`), PNG_SIGNATURE)).toBe(true);
    expect(await imageSize(page, `${PICTURES}/Bild (1).png`, "image/png")).toEqual([24, 16]);
    expect(await fileBytes(page, `${PICTURES}/Bild.neu.bmp`)).toEqual(files[`${PICTURES}/Bild.neu.bmp`]);

    // A sound through ffmpeg.
    expect(await convertTo(page, "Ton.wav", "mp3")).toBe("Gespeichert als „Ton.mp3“");
    const mp3 = await fileBytes(page, `${PICTURES}/Ton.mp3`);
    expect(mp3).not.toBeNull();
    // An MP3 starts with its tag or a frame header.
    expect(startsWith(mp3, [0x49, 0x44, 0x33]) || (mp3![0] === 0xff && (mp3![1] & 0xe0) === 0xe0)).toBe(true);
    expect(await fileBytes(page, `${PICTURES}/Ton.wav`)).toEqual(files[`${PICTURES}/Ton.wav`]);

    expect(await policyViolations(opened)).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("gives a JPEG converted to JPEG a free name and leaves the source byte for byte", { timeout: 600_000 }, async () => {
    const maker = await openFiles(pages, { path: atPictures, viewport });
    const jpeg = await maker.page.evaluate(async () => {
      const canvas = new OffscreenCanvas(20, 12);
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#3070c0";
      context.fillRect(0, 0, 20, 12);
      const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    await maker.close();

    const files = { [`${PICTURES}/foto.jpg`]: jpeg };
    const opened = await openFiles(pages, { path: atPictures, viewport, tree: treeWith(files), beforeLoad: fakeFiles(files) });
    const { page } = opened;
    const h = helpers(opened);
    await page.locator('.file-view .item[aria-label="foto.jpg"]').waitFor();
    const listings = (await h.calls("read_directory")).length;

    // While it works the dialog stays, whatever the keyboard says.
    const dialog = await openConvert(page, "foto.jpg");
    await dialog.getByLabel("Zielformat").selectOption("jpg");
    await h.hold("read_file_bytes");
    await dialog.getByRole("button", { name: "Konvertieren" }).click();
    await h.waitForCalls("read_file_bytes");
    await page.keyboard.press("Escape");
    expect(await dialog.getByRole("button", { name: "Wird konvertiert…" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Abbrechen" }).isDisabled()).toBe(true);
    await h.hold("read_file_bytes", false);
    await h.release("read_file_bytes");
    await dialog.getByText("Konvertierung abgeschlossen").waitFor({ timeout: ENGINE_DEADLINE });
    expect(await dialog.getByText(/^Gespeichert als/).innerText()).toBe("Gespeichert als „foto (1).jpg“");
    // Closing shows the folder afresh.
    await dialog.getByRole("button", { name: "Schliessen" }).click();
    await dialog.waitFor({ state: "detached" });
    await h.waitForCalls("read_directory", listings + 1);
    expect(await fileBytes(page, `${PICTURES}/foto.jpg`)).toEqual(jpeg);
    expect(await imageSize(page, `${PICTURES}/foto (1).jpg`, "image/jpeg")).toEqual([20, 12]);
    expect(await policyViolations(opened)).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });
});
