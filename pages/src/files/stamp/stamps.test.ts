import { describe, expect, it } from "vitest";

import {
  loadStamps,
  normalizePortalError,
  pictureBytes,
  pictureType,
  readFileStamp,
  readStampList,
  StampError,
  stampErrorMessage,
  type Picture,
  type PictureType,
} from "./stamps";

const ID = "5B0E7C8A-1F2D-4E3A-9B8C-7D6E5F4A3B2C";
const valid = {
  id: ID,
  name: "Geprüft",
  title: "GEPRÜFT",
  subtitle: "",
  color: "red",
  shape: "rounded",
  border: "single",
  dateMode: "date",
  showName: true,
  imageMode: "none",
  hasImage: false,
  updatedAt: "2026-12-01T10:00:00Z",
};

describe("stamps from the native side", () => {
  it("keeps a valid stamp with its id in small letters", () => {
    expect(readFileStamp(valid)).toEqual({ ...valid, id: ID.toLowerCase() });
  });

  it.each([
    ["an id that is no UUID", { id: "5b0e7c8a-1f2d-4e3a-9b8c" }],
    ["a missing name", { name: undefined }],
    ["a title that is no text", { title: 7 }],
    ["an unknown colour", { color: "pink" }],
    ["an unknown shape", { shape: "star" }],
    ["an unknown border", { border: "dotted" }],
    ["an unknown date mode", { dateMode: "time" }],
    ["an unknown image mode", { imageMode: "url" }],
  ])("drops a stamp with %s", (_label, change) => {
    expect(readFileStamp({ ...valid, ...change })).toBeNull();
  });

  it.each([
    [
      { showName: "true", hasImage: 1, updatedAt: 5 },
      { showName: false, hasImage: false, updatedAt: "" },
    ],
    [
      { showName: true, hasImage: true },
      { showName: true, hasImage: true, updatedAt: valid.updatedAt },
    ],
  ])("reads %j as %j", (change, expected) => {
    const stamp = readFileStamp({ ...valid, ...change })!;
    expect({ showName: stamp.showName, hasImage: stamp.hasImage, updatedAt: stamp.updatedAt }).toEqual(expected);
  });

  it("keeps the valid entries of a list and canManage only when exactly true", () => {
    const list = readStampList({ stamps: [valid, { ...valid, color: "x" }, null, [1, 2]], canManage: "yes" });
    expect(list.stamps.map((stamp) => stamp.name)).toEqual(["Geprüft"]);
    expect(list.canManage).toBe(false);
    expect(readStampList({ stamps: [], canManage: true }).canManage).toBe(true);
    expect(readStampList("nonsense")).toEqual({ stamps: [], canManage: false });
  });
});

describe("picture bytes", () => {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0];
  const riff = (kind: string) =>
    [..."RIFF"]
      .map((c) => c.charCodeAt(0))
      .concat(
        [0, 0, 0, 0],
        [...kind].map((c) => c.charCodeAt(0)),
      );
  it.each([
    ["PNG", png, "png"],
    ["JPEG", [0xff, 0xd8, 0xff, 0xe0], "jpeg"],
    ["WebP", riff("WEBP"), "webp"],
    ["RIFF audio", riff("WAVE"), null],
    ["a cut PNG signature", png.slice(0, 7), null],
    ["GIF", [0x47, 0x49, 0x46, 0x38], null],
    ["nothing", [], null],
  ])("%s is %s", (_label, bytes, expected) => {
    expect(pictureType(Uint8Array.from(bytes))).toBe(expected);
  });

  it.each([
    ["an array of bytes", [1, 2, 255], [1, 2, 255]],
    ["a typed array", Uint8Array.of(4, 5), [4, 5]],
    ["a buffer", Uint8Array.of(6).buffer, [6]],
    ["an array with a value above 255", [1, 256], null],
    ["an array with a fraction", [1.5], null],
    ["a text", "abc", null],
    ["null", null, null],
  ])("%s gives %j", (_label, answer, expected) => {
    const bytes = pictureBytes(answer);
    expect(bytes === null ? null : Array.from(bytes)).toEqual(expected);
  });
});

describe("loading the stamps of an organisation", () => {
  const ORG = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const stamp = (index: number, change: Record<string, unknown>) => ({
    ...valid,
    id: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
    name: `S${index}`,
    ...change,
  });
  const picture = (tag: number): Picture => ({ src: `data:${tag}`, width: 10, height: 10, format: "png", bytes: Uint8Array.of(tag) });
  // Decodes a one-byte answer [n] into picture n; anything else is no picture.
  const decode = async (answer: unknown, allowed: readonly PictureType[]) => {
    if (!Array.isArray(answer)) return null;
    if (!allowed.includes("webp") && answer[0] === 99) throw new Error("webp not allowed");
    return picture(answer[0] as number);
  };

  function fakePortal(stamps: unknown[], answers: { logo: () => Promise<unknown>; image: (id: string) => Promise<unknown> }) {
    const calls: string[] = [];
    let running = 0;
    let mostAtOnce = 0;
    const call = async <T>(command: string, args: Record<string, unknown>): Promise<T> => {
      calls.push(command);
      expect(args.organizationId).toBe(ORG);
      if (command === "zuvevu_stamps") return { stamps, canManage: true } as T;
      running += 1;
      mostAtOnce = Math.max(mostAtOnce, running);
      try {
        await Promise.resolve();
        await Promise.resolve();
        return (await (command === "zuvevu_logo" ? answers.logo() : answers.image(args.stampId as string))) as T;
      } finally {
        running -= 1;
      }
    };
    return { call, calls, mostAtOnce: () => mostAtOnce };
  }

  it("fetches the logo once, at most four pictures at once, and names the stamps whose picture failed", async () => {
    const stamps = [
      stamp(1, { imageMode: "logo" }),
      stamp(2, { imageMode: "custom", hasImage: true }),
      stamp(3, { imageMode: "custom", hasImage: false }),
      stamp(4, { imageMode: "logo" }),
      ...[5, 6, 7, 8, 9].map((index) => stamp(index, { imageMode: "custom", hasImage: true })),
    ];
    const portal = fakePortal(stamps, {
      logo: async () => [42],
      image: async (id) => {
        if (id.endsWith("2")) throw { code: "not_found", message: "weg" };
        if (id.endsWith("6")) return [99];
        return [Number(id.slice(-1))];
      },
    });
    const loaded = await loadStamps(ORG, portal.call, decode);
    expect(portal.calls.filter((name) => name === "zuvevu_logo")).toHaveLength(1);
    expect(portal.calls.filter((name) => name === "zuvevu_stamp_image")).toHaveLength(6);
    expect(portal.mostAtOnce()).toBeLessThanOrEqual(4);
    expect(loaded.canManage).toBe(true);
    expect([...loaded.pictures.keys()].map((id) => Number(id.slice(-1))).sort()).toEqual([1, 4, 5, 7, 8, 9]);
    expect(loaded.pictures.get(stamps[0]!.id)!.bytes[0]).toBe(42);
    // A custom picture that is gone, or of a kind not allowed for it, is reported.
    expect(loaded.missing).toEqual(["S2", "S6"]);
  });

  it.each([
    ["a missing logo is silent", { code: "not_found", message: "Kein Logo" }, []],
    ["another logo failure names every logo stamp", { code: "offline", message: "Keine Verbindung" }, ["S1", "S2"]],
  ])("%s", async (_label, failure, missing) => {
    const portal = fakePortal([stamp(1, { imageMode: "logo" }), stamp(2, { imageMode: "logo" })], {
      logo: () => Promise.reject(failure),
      image: () => Promise.reject(new Error("unused")),
    });
    const loaded = await loadStamps(ORG, portal.call, decode);
    expect(loaded.pictures.size).toBe(0);
    expect(loaded.missing).toEqual(missing);
    expect(portal.calls.filter((name) => name === "zuvevu_logo")).toHaveLength(1);
  });

  it("fails with the normalised error when the list fails", async () => {
    const call = <T>() => Promise.reject<T>({ code: "session_expired", message: "Sitzung abgelaufen" });
    await expect(loadStamps(ORG, call, decode)).rejects.toEqual({ code: "session_expired", message: "Sitzung abgelaufen" });
  });
});

describe("messages", () => {
  it.each([
    [
      { code: "offline", message: "Keine Verbindung" },
      { code: "offline", message: "Keine Verbindung" },
    ],
    [new Error("kaputt"), { code: "unknown", message: "kaputt" }],
    ["Text", { code: "unknown", message: "Text" }],
    ["", { code: "unknown", message: "Etwas ist schiefgelaufen. Versuche es erneut." }],
    [42, { code: "unknown", message: "Etwas ist schiefgelaufen. Versuche es erneut." }],
  ])("the portal error %j is %j", (error, expected) => {
    expect(normalizePortalError(error)).toEqual(expected);
  });

  const named = (name: string) => Object.assign(new Error("x"), { name });
  it.each([
    [new StampError("pdfUnreadable", { name: "a.pdf" }), "„a.pdf“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF."],
    [named("InvalidPDFException"), "„Akte.pdf“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF."],
    [named("FormatError"), "„Akte.pdf“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF."],
    [named("MissingPDFException"), "„Akte.pdf“ konnte nicht gelesen werden. Die Datei ist beschädigt oder kein PDF."],
    [
      new StampError("pdfEncrypted", { name: "Akte.pdf" }),
      "„Akte.pdf“ ist mit einem Passwort geschützt oder verschlüsselt und kann hier nicht bearbeitet werden.",
    ],
    [named("PasswordException"), "„Akte.pdf“ ist mit einem Passwort geschützt oder verschlüsselt und kann hier nicht bearbeitet werden."],
    [new StampError("pdfNoPages", { name: "Akte.pdf" }), "„Akte.pdf“ enthält keine Seiten."],
    [
      new StampError("imageUnreadable", { name: "Logo" }),
      "Das Bild „Logo“ konnte nicht gelesen werden. Das Bildformat ist unbekannt, oder die Datei ist beschädigt.",
    ],
    [
      new StampError("textNotEncodable", { characters: ["✓"] }),
      "Diese Zeichen kann die Standardschrift nicht darstellen: ✓. Verwende lateinische Buchstaben, Ziffern und gängige Satzzeichen.",
    ],
    [new StampError("noInput"), "Setze zuerst mindestens einen Stempel auf die Seite."],
    [new StampError("somethingElse"), "Das hat nicht geklappt. Bitte versuche es erneut."],
    ["Die Datei ist zu gross.", "Die Datei ist zu gross."],
    [new Error("Zugriff verweigert"), "Zugriff verweigert"],
    [17, "Das hat nicht geklappt. Bitte versuche es erneut."],
  ])("%o shows %j", (error, expected) => {
    expect(stampErrorMessage(error, "Akte.pdf")).toBe(expected);
  });
});
