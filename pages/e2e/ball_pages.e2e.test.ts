import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { ballState, servedPages } from "./harness.mjs";

const pages = servedPages(beforeAll, afterAll);

const openBall = (state = ballState()) =>
  pages.open("/ball.html", {
    viewport: { width: 88, height: 88 },
    answers: { "plugin:desktop|ball_ready": { value: state } },
  });

describe("ball page in Chromium", () => {
  it("asks for the state, shows the badge, and a click toggles the ring", async () => {
    const opened = await openBall(ballState({ count: 120, unread: 120 }));
    const { page } = opened;
    const [ready] = await opened.waitForCall("plugin:desktop|ball_ready");
    expect(ready.args).toEqual({ reducedMotion: false });
    const orb = page.getByRole("button", { name: "Diver, 120 ungelesen" });
    await orb.waitFor();
    expect(await page.locator(".ball-badge").innerText()).toBe("99+");
    expect(await page.title()).toBe("Diver Ball");

    await orb.click();
    await opened.waitForCall("plugin:desktop|ball_toggle_menu");
    await opened.listening("ball://state");
    await opened.emit("ball://state", ballState({ count: 120, unread: 120, menuOpen: true }));
    await page.locator(".ball-stage[data-menu-open]").waitFor();
    expect(await orb.getAttribute("aria-expanded")).toBe("true");

    await page.keyboard.press("Escape");
    await opened.waitForCall("plugin:desktop|ball_toggle_menu", 2);
    expect(await opened.commands()).not.toContain("plugin:desktop|ball_drag_start");
    expect(await opened.violations()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  // This window cannot move, so the moves are refused here and the page's points stay
  // offsets from the press point.
  it("turns a drag into drag commands and no click", async () => {
    const opened = await pages.open("/ball.html", {
      viewport: { width: 88, height: 88 },
      answers: { "plugin:desktop|ball_ready": { value: ballState() }, "plugin:desktop|ball_drag_move": { error: "not moved" } },
    });
    const { page } = opened;
    await opened.waitForCall("plugin:desktop|ball_ready");
    await page.mouse.move(44, 44);
    await page.mouse.down();
    await page.mouse.move(46, 44);
    await page.mouse.move(64, 54, { steps: 4 });
    await page.mouse.up();
    await opened.waitForCall("plugin:desktop|ball_drag_end");
    const commands = (await opened.commands()).filter((c: string) => c.includes("drag") || c.includes("toggle"));
    expect(commands[0]).toBe("plugin:desktop|ball_drag_start");
    expect(commands.at(-1)).toBe("plugin:desktop|ball_drag_end");
    expect(commands).not.toContain("plugin:desktop|ball_toggle_menu");
    const moves = (await opened.calls()).filter((c: { cmd: string }) => c.cmd === "plugin:desktop|ball_drag_move");
    expect(moves.at(-1).args).toEqual({ dx: 20, dy: 10 });
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("asks for the native context menu on a right click", async () => {
    const opened = await openBall();
    await opened.waitForCall("plugin:desktop|ball_ready");
    await opened.page.mouse.click(44, 44, { button: "right" });
    await opened.waitForCall("plugin:desktop|ball_context_menu");
    expect(await opened.commands()).not.toContain("plugin:desktop|ball_toggle_menu");
    await opened.close();
  });
});

describe("ring page in Chromium", () => {
  const payload = { open: true, direction: "left", orbX: 416, orbY: 180, width: 460, height: 360 };

  it("opens with its items, sends the chosen action, and closes", async () => {
    const opened = await pages.open("/ball-menu.html", {
      viewport: { width: 460, height: 360 },
      answers: { "plugin:desktop|ball_ready": { value: ballState({ unread: 5, count: 5 }) } },
    });
    const { page } = opened;
    expect(await page.title()).toBe("Diver Schnellaktionen");
    await opened.waitForCall("plugin:desktop|ball_ready");
    expect(await page.locator(".ring").getAttribute("data-phase")).toBe("closed");
    await opened.listening("ball://menu");
    await opened.emit("ball://menu", payload);
    await page.locator(".ring[data-phase='open']").waitFor();

    const menu = page.getByRole("menu", { name: "Schnellaktionen" });
    const names = await menu.getByRole("menuitem").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label")));
    expect(names).toEqual([
      "Suchen",
      "Neue Nachricht",
      "Ungelesene Nachrichten (5)",
      "Neuer Termin",
      "Neue Aufgabe",
      "Neues Ticket",
      "Datei hochladen",
      "Dateien",
    ]);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-action"))).toBe("search");

    await page.keyboard.press("ArrowUp");
    await page.locator(".ring[data-keyboard='true'] [data-action='files'] .ring-label", { hasText: "Dateien" }).waitFor();

    await menu.getByRole("menuitem", { name: "Neue Nachricht" }).click();
    const [action] = await opened.waitForCall("plugin:desktop|ball_action");
    expect(action.args).toEqual({ action: "new-message" });

    await opened.emit("ball://menu", { open: false, direction: null, orbX: 0, orbY: 0, width: 0, height: 0 });
    await opened.waitForCall("plugin:desktop|ball_menu_hidden");
    expect(await page.locator(".ring").getAttribute("data-phase")).toBe("closed");
    expect(await opened.violations()).toEqual([]);
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("shows one active item at a time, its label 12 pixels beside it inside the window", async () => {
    const opened = await pages.open("/ball-menu.html", {
      viewport: { width: 460, height: 360 },
      answers: { "plugin:desktop|ball_ready": { value: ballState() } },
    });
    const { page } = opened;
    await opened.waitForCall("plugin:desktop|ball_ready");
    await opened.listening("ball://menu");
    await opened.emit("ball://menu", payload);
    await page.locator(".ring[data-phase='open']").waitFor();
    const items = page.locator(".ring-item");
    const count = await items.count();
    expect(count).toBe(8);
    const boxes = await items.evaluateAll((all) =>
      all.map((el) => {
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
    );
    for (let i = 0; i < count; i++) {
      await page.mouse.move(boxes[i].x, boxes[i].y);
      const label = page.locator(`.ring-item[data-action] >> nth=${i}`).locator(".ring-label");
      await label.waitFor();
      // Colours fade for 140 ms: look again until they have settled.
      const look = () =>
        page.evaluate((i) => {
          const all = [...document.querySelectorAll<HTMLElement>(".ring-item")];
          const pill = document.querySelector(".ring-label")?.getBoundingClientRect();
          const looks = all.map((el) => {
            const style = getComputedStyle(el);
            return `${style.backgroundColor} ${style.outlineStyle}`;
          });
          // The ring opens left, so every label sits on the item's left, level with it.
          const item = all[i].getBoundingClientRect();
          const placed =
            pill === undefined
              ? null
              : {
                  gap: Math.round(item.left - pill.right),
                  level: Math.round(pill.top + pill.height / 2 - (item.top + item.height / 2)),
                  inside: pill.left >= 0 && pill.top >= 0 && pill.right <= innerWidth && pill.bottom <= innerHeight,
                };
          return { looks, placed };
        }, i);
      // The hovered item alone looks active; all the others look alike.
      const oneActive = async () => {
        const { looks } = await look();
        return looks.filter((l) => l === looks[i]).length === 1 && new Set(looks).size === 2;
      };
      await expect.poll(oneActive, { timeout: 5000 }).toBe(true);
      const seen = await look();
      expect(seen.placed, `item ${i}'s label`).toEqual({ gap: 12, level: 0, inside: true });
    }
    expect(opened.errors).toEqual([]);
    await opened.close();
  });

  it("with reduced motion still passes through opening and open, and a press beside the items toggles", async () => {
    const opened = await pages.open("/ball-menu.html", {
      viewport: { width: 460, height: 360 },
      reducedMotion: "reduce",
      answers: {},
    });
    const { page } = opened;
    const [ready] = await opened.waitForCall("plugin:desktop|ball_ready");
    expect(ready.args).toEqual({ reducedMotion: true });
    await opened.listening("ball://menu");
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { phases: string[] }).phases = seen;
      new MutationObserver(() => seen.push(document.querySelector(".ring")?.getAttribute("data-phase") ?? "")).observe(
        document.querySelector(".ring") as Element,
        { attributes: true, attributeFilter: ["data-phase"] },
      );
    });
    await opened.emit("ball://menu", payload);
    await page.locator(".ring[data-phase='open']").waitFor();
    expect(await page.evaluate(() => (window as unknown as { phases: string[] }).phases)).toEqual(["opening", "open"]);
    await page.mouse.click(30, 30);
    await opened.waitForCall("plugin:desktop|ball_toggle_menu");
    await opened.close();
  });
});
