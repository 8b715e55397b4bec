// The preview and the page loop against a stand-in for pdf.js, whose render tasks the tests
// settle by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

interface FakeTask {
  page: number;
  cancelled: boolean;
  settle: (failure?: Error) => void;
}

const state = vi.hoisted(() => ({
  tasks: [] as FakeTask[],
  drawn: [] as number[],
  destroyed: 0,
  cleaned: [] as number[],
  pages: 3,
  renderAtOnce: 0,
  rendering: 0,
  failOnPage: 0,
}));

vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "/worker.mjs" }));
vi.mock("pdfjs-dist", () => {
  class RenderingCancelledException extends Error {
    constructor() {
      super("Rendering cancelled");
      this.name = "RenderingCancelledException";
    }
  }
  const page = (number: number) => ({
    getViewport: ({ scale }: { scale: number }) => ({ width: 100 * scale * number, height: 50 * scale }),
    render: () => {
      let settle: (failure?: Error) => void = () => {};
      const task: FakeTask = { page: number, cancelled: false, settle: (failure) => settle(failure) };
      state.rendering += 1;
      state.renderAtOnce = Math.max(state.renderAtOnce, state.rendering);
      const promise = new Promise<void>((resolve, reject) => {
        let done = false;
        settle = (failure) => {
          if (done) return;
          done = true;
          state.rendering -= 1;
          if (failure !== undefined) reject(failure);
          else if (task.cancelled) reject(new RenderingCancelledException());
          else {
            state.drawn.push(number);
            resolve();
          }
        };
      });
      state.tasks.push(task);
      if (state.failOnPage === number) task.settle(new Error("kaputte Seite"));
      return {
        promise,
        cancel: () => {
          task.cancelled = true;
          task.settle();
        },
      };
    },
    cleanup: () => state.cleaned.push(number),
  });
  return {
    GlobalWorkerOptions: {},
    RenderingCancelledException,
    getDocument: () => ({
      promise: Promise.resolve({
        numPages: state.pages,
        getPage: async (number: number) => page(number),
        destroy: async () => {
          state.destroyed += 1;
        },
      }),
    }),
  };
});

const { openPdfPreview, renderPdfPages } = await import("./pdf_tools");

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  Object.assign(state, { tasks: [], drawn: [], destroyed: 0, cleaned: [], pages: 3, renderAtOnce: 0, rendering: 0, failOnPage: 0 });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ fillRect: () => {}, fillStyle: "" }) as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (callback) {
    callback(new Blob([new Uint8Array([1, 2, 3])]));
  });
});

afterEach(() => vi.restoreAllMocks());

// Settles each render task as it appears until `done` resolves.
async function settleAll(done: Promise<unknown>) {
  let finished = false;
  const finish = () => {
    finished = true;
  };
  done.then(finish, finish);
  while (!finished) {
    for (const task of state.tasks) task.settle();
    await flush();
  }
  return done;
}

describe("the canvas preview", () => {
  it("three quick renders draw only the last page asked for, one at a time", async () => {
    const preview = await openPdfPreview(new Uint8Array([1]));
    const canvas = document.createElement("canvas");
    const renders = [preview.render(0, canvas, 300), preview.render(1, canvas, 300), preview.render(2, canvas, 300)];
    await settleAll(Promise.all(renders));
    expect(state.drawn).toEqual([3]);
    expect(state.renderAtOnce).toBe(1);
    // The page's resources are released for every page that was fetched.
    expect(state.cleaned.at(-1)).toBe(3);
    // Page 3 is 300 units wide; at ratio 1 a display of 300 pixels draws at scale 1.
    expect([canvas.width, canvas.height]).toEqual([300, 50]);
    await preview.destroy();
    expect(state.destroyed).toBe(1);
  });

  it("a render that is superseded while drawing is cancelled and ends quietly", async () => {
    const preview = await openPdfPreview(new Uint8Array([1]));
    const canvas = document.createElement("canvas");
    const first = preview.render(0, canvas, 200);
    while (state.tasks.length === 0) await flush();
    const second = preview.render(1, canvas, 200);
    expect(state.tasks[0].cancelled).toBe(true);
    await settleAll(Promise.all([first, second]));
    expect(state.drawn).toEqual([2]);
  });

  it("destroy makes waiting renders return without drawing and closes the document", async () => {
    const preview = await openPdfPreview(new Uint8Array([1]));
    const canvas = document.createElement("canvas");
    const render = preview.render(0, canvas, 200);
    while (state.tasks.length === 0) await flush();
    await preview.destroy();
    await settleAll(render);
    expect(state.drawn).toEqual([]);
    expect(state.destroyed).toBe(1);
  });

  it("passes on a render error that is not a cancel", async () => {
    state.failOnPage = 1;
    const preview = await openPdfPreview(new Uint8Array([1]));
    await expect(preview.render(0, document.createElement("canvas"), 200)).rejects.toThrow("kaputte Seite");
    // The next render is not held up by the failed one.
    await settleAll(preview.render(1, document.createElement("canvas"), 200));
    expect(state.drawn).toEqual([2]);
  });

  it("without a 2D context it fails with the page's text", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const preview = await openPdfPreview(new Uint8Array([1]));
    await expect(preview.render(0, document.createElement("canvas"), 200)).rejects.toThrow("Die Seitendarstellung ist nicht verfügbar.");
  });
});

describe("rendering pages one after another", () => {
  it("hands every page to the callback in order, then closes the document", async () => {
    const seen: [number, number, number, number][] = [];
    await settleAll(
      renderPdfPages(new Uint8Array([1]), "png", 2, 0.9, (page, count, _image, width, height) => {
        seen.push([page, count, width, height]);
      }),
    );
    expect(seen).toEqual([
      [1, 3, 100, 50],
      [2, 3, 200, 50],
      [3, 3, 300, 50],
    ]);
    expect(state.renderAtOnce).toBe(1);
    expect(state.cleaned).toEqual([1, 2, 3]);
    expect(state.destroyed).toBe(1);
  });

  it("stops at the page limit", async () => {
    const seen: number[] = [];
    await settleAll(renderPdfPages(new Uint8Array([1]), "jpg", 1, 0.5, (page) => void seen.push(page), 2));
    expect(seen).toEqual([1, 2]);
  });

  it.each([
    ["a page that fails to draw", () => (state.failOnPage = 2), "kaputte Seite"],
    [
      "an encoding that yields nothing",
      () => vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((callback) => callback(null)),
      "Die PDF-Seite konnte nicht dargestellt werden.",
    ],
  ])("closes the document also after %s", async (_case, arrange, message) => {
    arrange();
    const seen: number[] = [];
    await expect(settleAll(renderPdfPages(new Uint8Array([1]), "png", 1, 1, (page) => void seen.push(page)))).rejects.toThrow(message);
    expect(state.destroyed).toBe(1);
  });

  it("keeps the caller's buffer usable", async () => {
    const source = new Uint8Array([1, 2, 3]);
    await settleAll(renderPdfPages(source, "png", 1, 1, () => {}));
    expect(Array.from(source)).toEqual([1, 2, 3]);
  });
});
