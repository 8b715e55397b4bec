import { describe, expect, it } from "vitest";

import { cleanForFont, cleanStampName, dateTimeValue, metaLine, stampedFileName, stampTime, unencodableCharacters, unencodableMessage } from "./text";

describe("text for the standard font", () => {
  it.each([
    ["Łódź Süd", "Lódz Süd"],
    ["Мир", "???"],
    ["Đorđe Ħal ı Ŀa ŀa", "Dorde Hal i La la"],
    ["  Anna\u00a0\u2003Muster\u200b\u3000", "Anna Muster"],
    ["Zoë Ångström — Café €", "Zoë Ångström — Café €"],
    ["Ševčík", "Ševcík"],
    ["a\tb\nc", "a b c"],
    ["✓ ok", "? ok"],
  ])("%j prints as %j", (text, expected) => {
    expect(cleanForFont(text)).toBe(expected);
  });

  it.each([
    [{ dateMode: "none", showName: false }, "Anna", ""],
    [{ dateMode: "date", showName: false }, "Anna", "07.03.2026"],
    [{ dateMode: "datetime", showName: false }, "Anna", "07.03.2026, 09:05"],
    [{ dateMode: "datetime", showName: true }, "Łódź Süd", "07.03.2026, 09:05 · Lódz Süd"],
    [{ dateMode: "none", showName: true }, "  Anna  ", "Anna"],
    [{ dateMode: "date", showName: true }, "   ", "07.03.2026"],
  ] as const)("meta line of %j with name %j is %j", (stamp, name, expected) => {
    expect(metaLine(stamp, new Date(2026, 2, 7, 9, 5, 30), name)).toBe(expected);
  });

  it("reads the date box as local time, and now when it is empty or invalid", () => {
    const now = new Date(2026, 0, 1, 12, 0);
    expect(stampTime("2026-12-16T08:04", () => now)).toEqual(new Date(2026, 11, 16, 8, 4));
    expect(stampTime("", () => now)).toBe(now);
    expect(stampTime("2026-02-31T08:00", () => now)).toBe(now);
    expect(stampTime("morgen", () => now)).toBe(now);
    expect(dateTimeValue(new Date(2026, 11, 6, 7, 8))).toBe("2026-12-06T07:08");
  });

  it("collects characters the font cannot show once each, in order", () => {
    expect(unencodableCharacters(["Geprüft ✓", "✓ Ок", "€"])).toEqual(["✓", "О", "к"]);
    expect(unencodableCharacters(["GEPRÜFT", "Buchhaltung · 16.12.2026"])).toEqual([]);
  });

  it("names at most eight characters in its message", () => {
    expect(unencodableMessage(["✓"])).toBe(
      "Diese Zeichen kann die Standardschrift nicht darstellen: ✓. Verwende lateinische Buchstaben, Ziffern und gängige Satzzeichen.",
    );
    expect(unencodableMessage(Array.from("абвгдежзий"))).toBe(
      "Diese Zeichen kann die Standardschrift nicht darstellen: а б в г д е ж з. Verwende lateinische Buchstaben, Ziffern und gängige Satzzeichen.",
    );
  });
});

describe("names", () => {
  it.each([
    ["Rechnung.PDF", "Rechnung (gestempelt).pdf"],
    ["Bericht Q4.pdf", "Bericht Q4 (gestempelt).pdf"],
    ["...", "Datei (gestempelt).pdf"],
    ['a<b>c:d"e|f?g*h\\i/j.pdf', "a-b-c-d-e-f-g-h-i-j (gestempelt).pdf"],
    ["Angebot. .pdf", "Angebot (gestempelt).pdf"],
    ["Zeile\u0001Neu.pdf", "Zeile-Neu (gestempelt).pdf"],
    ["Notiz.pdf.txt", "Notiz.pdf.txt (gestempelt).pdf"],
  ])("the stamped copy of %j is %j", (name, expected) => {
    expect(stampedFileName(name)).toBe(expected);
  });

  it.each([
    ["  Anna   Muster ", "Anna Muster"],
    ["Anna\u0000\u0085Muster", "Anna Muster"],
    ["x".repeat(90), "x".repeat(80)],
    [42, ""],
    [null, ""],
  ])("the stored name %j is %j", (value, expected) => {
    expect(cleanStampName(value)).toBe(expected);
  });
});
