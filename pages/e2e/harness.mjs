// Drives the built pages in Debian's Chromium: a loopback server for the page build (with the
// program's content security policy), and a test bridge that stands in for the native command
// channel, records every call and lets a test answer, hold or fail each command.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

const pagesRoot = resolve(import.meta.dirname, "..");

// The policy the program serves its pages with; the pages must work under it unchanged.
export const CSP = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self'",
  "img-src 'self' data:",
  "media-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self'",
  "worker-src 'self' blob:",
  "frame-src data:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".wasm": "application/wasm",
};

// The page build: DIVER_PAGES_DIST when the build system made it, else a fresh one.
export function pageBuild() {
  const given = process.env.DIVER_PAGES_DIST;
  if (given) {
    if (!existsSync(join(given, "index.html"))) throw new Error(`no page build in ${given}`);
    return given;
  }
  const out = mkdtempSync(join(tmpdir(), "diver-pages-"));
  // vitest sets NODE_ENV=test, which would give the build React's development mode (effects run
  // twice under StrictMode); the flows test the pages the program embeds.
  execFileSync("npx", ["vite", "build", "--outDir", out, "--emptyOutDir", "--logLevel", "error"], {
    cwd: pagesRoot,
    stdio: "inherit",
    env: { ...process.env, NODE_ENV: "production" },
  });
  return out;
}

export function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const type = types[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type, "x-content-type-options": "nosniff" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = CSP;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      done({ url: `http://127.0.0.1:${port}`, close: () => new Promise((closed) => server.close(closed)) });
    });
  });
}

export function launch() {
  const args = ["--no-first-run", "--disable-gpu", "--disable-dev-shm-usage"];
  // Chromium refuses its sandbox to root; the tests run as root inside a network namespace.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args });
}

// Runs in the page before its own scripts. `answers` maps a command to {value}, {error} or
// "hold" (the call stays pending until the test settles it); other commands answer null.
function installTestBridge(answers) {
  const test = { calls: [], pending: [], listeners: new Map(), violations: [], answers };
  document.addEventListener("securitypolicyviolation", (event) => test.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  test.emit = (event, payload) => {
    for (const handler of test.listeners.get(event) ?? []) handler({ event, payload });
  };
  test.settle = (cmd, outcome) => {
    const index = test.pending.findIndex((call) => call.cmd === cmd);
    if (index < 0) return false;
    const [call] = test.pending.splice(index, 1);
    if (outcome && "error" in outcome) call.reject(new Error(outcome.error));
    else call.resolve(outcome ? outcome.value : null);
    return true;
  };
  const invoke = (cmd, args) => {
    test.calls.push({ cmd, args: args ?? {} });
    const answer = test.answers[cmd];
    if (answer === "hold") return new Promise((resolve, reject) => test.pending.push({ cmd, resolve, reject }));
    if (answer && "error" in answer) return Promise.reject(new Error(answer.error));
    return Promise.resolve(answer ? answer.value : null);
  };
  const listen = (event, handler) => {
    if (!test.listeners.has(event)) test.listeners.set(event, new Set());
    test.listeners.get(event).add(handler);
    return Promise.resolve(() => {
      test.listeners.get(event).delete(handler);
      return Promise.resolve();
    });
  };
  window.__test = test;
  Object.defineProperty(window, "bridge", { value: Object.freeze({ invoke, listen }) });
}

// Opens a page; `answers` null leaves the bridge out (a page opened in a plain browser).
export async function openPage(browser, url, { answers = {}, viewport, colorScheme = "light", reducedMotion = "no-preference", beforeLoad } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, reducedMotion, deviceScaleFactor: 2 });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (answers !== null) await page.addInitScript(installTestBridge, answers);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url);
  return {
    page,
    errors,
    calls: () => page.evaluate(() => window.__test.calls),
    commands: async () => (await page.evaluate(() => window.__test.calls)).map((call) => call.cmd),
    violations: () => (answers === null ? Promise.resolve([]) : page.evaluate(() => window.__test.violations)),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
    settle: (cmd, outcome) => page.evaluate(([c, o]) => window.__test.settle(c, o), [cmd, outcome]),
    // Waits until a command has been called `count` times; resolves to its calls.
    waitForCall: async (cmd, count = 1) => {
      await page.waitForFunction(([c, n]) => window.__test.calls.filter((call) => call.cmd === c).length >= n, [cmd, count], { timeout: 20_000 });
      return (await page.evaluate(() => window.__test.calls)).filter((call) => call.cmd === cmd);
    },
    listening: (event) => page.waitForFunction((e) => (window.__test.listeners.get(e)?.size ?? 0) > 0, event, { timeout: 20_000 }),
    close: () => context.close(),
  };
}

// Serves the build and starts Chromium around one test file (give it the test runner's hooks);
// `open(path, options)` opens a page of the build as openPage does.
export function servedPages(beforeAll, afterAll) {
  let server;
  let browser;
  beforeAll(async () => {
    server = await serve(pageBuild());
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { open: (path, options) => openPage(browser, `${server.url}${path}`, options) };
}

export const ballState = (overrides = {}) => ({
  visible: true,
  enabled: true,
  unread: 0,
  count: 0,
  badge: "messages",
  actions: ["search", "new-message", "unread", "new-event", "new-task", "new-ticket", "upload", "files"],
  hovered: false,
  tucked: false,
  tuckedInside: false,
  dragging: false,
  menuOpen: false,
  edge: "right",
  alwaysOnTop: true,
  peek: true,
  shortcut: null,
  ...overrides,
});
