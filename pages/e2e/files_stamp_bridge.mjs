// Fake native commands for the stamp dialog: the PDF's bytes, saving the stamped copy, and the
// portal's session, organisation, stamps, pictures and upload. Every saved file is kept in
// window.__stamp.saved for the test to read back.
import { PDFDocument, rgb, StandardFonts } from "pdf-lib";

export const ORGANIZATION = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

export const stampRecord = (id, name, overrides = {}) => ({
  id,
  name,
  title: name.toUpperCase(),
  subtitle: "",
  color: "red",
  shape: "rounded",
  border: "double",
  dateMode: "none",
  showName: false,
  imageMode: "none",
  hasImage: false,
  updatedAt: "2026-12-01T10:00:00Z",
  ...overrides,
});

export const defaultStamps = [
  stampRecord("11111111-1111-4111-8111-111111111111", "Geprüft", { title: "GEPRÜFT", subtitle: "Buchhaltung", dateMode: "date", showName: true }),
  stampRecord("22222222-2222-4222-8222-222222222222", "Erledigt", { title: "Erledigt ✓", color: "green", shape: "oval", border: "single" }),
  stampRecord("33333333-3333-4333-8333-333333333333", "Eingang", { color: "blue", shape: "rectangle", border: "single", dateMode: "datetime" }),
];

// A two-page A4 document with a line of text on each page.
export async function fixturePdf() {
  const document = await PDFDocument.create();
  const font = await document.embedFont(StandardFonts.Helvetica);
  for (const number of [1, 2]) {
    const page = document.addPage([595, 842]);
    page.drawText(`Rechnung 2026-114 · Seite ${number}`, { x: 60, y: 770, size: 16, font });
    page.drawRectangle({ x: 60, y: 560, width: 475, height: 180, borderWidth: 1, borderColor: rgb(0.4, 0.4, 0.4), color: rgb(0.94, 0.95, 0.97) });
  }
  return Array.from(await document.save());
}

// Runs in the page.
function installStampCommands({ pdf, session, organizations, stamps, upload }) {
  const state = { saved: [], uploads: [] };
  window.__stamp = state;
  const fail = (code, message) => {
    throw { code, message };
  };
  Object.assign((window.__fakeCommands ??= {}), {
    read_file_bytes: () => pdf,
    save_generated_file: (args) => {
      const path = `${args.destinationDirectory}/${args.fileName}`;
      state.saved.push({ path, bytes: args.bytes });
      return path;
    },
    show_in_folder: () => null,
    zuvevu_status: () => session,
    zuvevu_organizations: () => organizations,
    zuvevu_stamps: () => ({ stamps, canManage: true }),
    zuvevu_logo: () => fail("not_found", "Kein Logo"),
    zuvevu_stamp_image: () => fail("not_found", "Kein Bild"),
    // The portal lists what was uploaded so far.
    zuvevu_list_files: () => ({
      moduleEnabled: true,
      files: state.uploads.map((args, index) => ({
        id: `99999999-9999-4999-8999-${String(index).padStart(12, "0")}`,
        name: args.sourcePath.slice(args.sourcePath.lastIndexOf("/") + 1),
        sizeBytes: 1000,
        contentType: "application/pdf",
        createdAt: "2026-12-16T09:30:00Z",
      })),
    }),
    zuvevu_upload: (args) => {
      state.uploads.push(args);
      if (upload !== null) return fail(upload.code, upload.message);
      const name = args.sourcePath.slice(args.sourcePath.lastIndexOf("/") + 1);
      return { id: "99999999-9999-4999-8999-999999999999", name, sizeBytes: 1000, contentType: "application/pdf", createdAt: null };
    },
  });
}

export const signedIn = {
  state: "signed_in",
  user: { id: "u1", email: "anna@muster.example" },
  portal: "Muster-Portal",
  persisted: true,
  notice: null,
};

export async function stampInit({
  pdf = null,
  session = signedIn,
  organizations = [{ id: ORGANIZATION, name: "Muster AG", role: "admin" }],
  stamps = defaultStamps,
  upload = null,
} = {}) {
  return { script: installStampCommands, arg: { pdf: pdf ?? (await fixturePdf()), session, organizations, stamps, upload } };
}
