// Browser tests of the built page in Chromium at the launcher's window size,
// with a scripted back end behind window.vessa.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { AxeBuilder } from "@axe-core/playwright";
import { DIST_DIR, ensureBuilt, FRONTEND_DIR } from "./support/build.mjs";
import { launchChromium } from "./support/chromium.mjs";
import { serveStatic } from "./support/server.mjs";

const FAKE_BACKEND = join(FRONTEND_DIR, "e2e", "support", "fake_backend.js");
const SHOTS = join(FRONTEND_DIR, "test-results");
const MANIFEST_PATH = "/channels/stable/game/game_manifest.json";
const STORE_KEY = "vessa_launcher_store_v3";

let server;
let browser;
let page;
const pageErrors = [];

/** Polls fn until it stops throwing, or rethrows its last failure after the timeout. */
async function eventually(fn, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await fn();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

const text = (locator) => locator.innerText();
const calls = () => page.evaluate(() => window.__vessaTest.calls.map((c) => ({ ...c })));
const callsNamed = async (name) => (await calls()).filter((c) => c.name === name);

async function launchBar() {
  return {
    label: await text(page.getByTestId("start-label")),
    hint: await text(page.getByTestId("start-hint")),
    enabled: await page.getByTestId("start-game").isEnabled(),
    tone: await page.getByTestId("start-game").getAttribute("data-tone"),
    title: await page.getByTestId("start-game").getAttribute("title"),
    download: await text(page.getByTestId("progress-download").getByTestId("value")),
    apply: await text(page.getByTestId("progress-apply").getByTestId("value")),
  };
}

async function expectLaunchBar(expected) {
  await eventually(async () => {
    const actual = await launchBar();
    for (const [k, v] of Object.entries(expected)) assert.equal(actual[k], v, `launch bar ${k}`);
  });
}

async function go(linkName, hash) {
  await page.getByRole("navigation").getByRole("link", { name: linkName, exact: true }).click();
  await eventually(async () => assert.equal(new URL(page.url()).hash, hash));
}

/** The window never scrolls as a whole, and the page sits clear of the launch bar. */
async function expectFitsWindow() {
  const m = await page.evaluate(() => {
    const se = document.scrollingElement;
    const pageBox = document.querySelector('[data-testid="page"]').getBoundingClientRect();
    const barPanel = document.querySelector('[data-testid="launch-bar"] > div > div').getBoundingClientRect();
    const main = document.querySelector("main");
    return {
      scrollW: se.scrollWidth,
      scrollH: se.scrollHeight,
      w: innerWidth,
      h: innerHeight,
      pageBottom: pageBox.bottom,
      barTop: barPanel.top,
      barBottom: barPanel.bottom,
      mainOverflowX: main.scrollWidth - main.clientWidth,
    };
  });
  assert.equal(m.w, 700);
  assert.equal(m.h, 600);
  assert.ok(m.scrollW <= m.w && m.scrollH <= m.h, `window scrolls: ${JSON.stringify(m)}`);
  assert.equal(m.mainOverflowX, 0, "page area overflows sideways");
  assert.ok(m.pageBottom <= m.barTop, `page content runs under the launch bar: ${JSON.stringify(m)}`);
  assert.equal(Math.round(600 - m.barBottom), 16, "launch bar sits 16 px above the bottom");
}

/**
 * Every visible text on the page whose colour, against what lies behind it, is below the WCAG AA ratio
 * (4.5:1, or 3:1 for large text). Colours are composed as the browser paints them: each ancestor's
 * background (every stop of a gradient is tried, the worst counts) and its opacity, over the body.
 */
function lowContrastTexts() {
  return page.evaluate(() => {
    // Any CSS colour (Tailwind writes oklch and oklab) as straight sRGB [r, g, b, a] through a canvas.
    const ctx = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const parse = (c) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "rgba(0, 0, 0, 0)";
      ctx.fillStyle = c;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    };
    const COLOUR = /(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\([^()]*\)/g;
    const layerColours = (style) => {
      const bg = parse(style.backgroundColor);
      const stops = style.backgroundImage.includes("gradient") ? [...style.backgroundImage.matchAll(COLOUR)].map((m) => parse(m[0])) : [];
      if (stops.length === 0) return [bg && bg[3] > 0 ? [bg] : []];
      return stops.map((st) => (bg && bg[3] > 0 ? [bg, st] : [st]));
    };
    // Premultiplied source-over.
    const over = (dst, [r, g, b, a]) => [r * a + dst[0] * (1 - a), g * a + dst[1] * (1 - a), b * a + dst[2] * (1 - a), a + dst[3] * (1 - a)];
    const lum = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (x, y) => {
      const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
      return (a + 0.05) / (b + 0.05);
    };
    const body = parse(getComputedStyle(document.body).backgroundColor);
    const bad = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || seen.has(el) || n.textContent.trim() === "") continue;
      seen.add(el);
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      if (style.visibility !== "visible" || box.width === 0 || box.height === 0 || el.closest("[hidden],option,title,script,style")) continue;
      const path = [];
      for (let a = el; a && a !== document.documentElement; a = a.parentElement) path.unshift(a);
      // One choice of gradient stop per layer; the page has few gradients, so the product stays small.
      let choices = [[]];
      for (const a of path) {
        const cs = getComputedStyle(a);
        choices = choices.flatMap((c) => layerColours(cs).map((layers) => [...c, { layers, opacity: Number(cs.opacity) }]));
      }
      const text = parse(style.color);
      const size = parseFloat(style.fontSize);
      const weight = Number(style.fontWeight);
      const needed = size >= 24 || (size >= 18.66 && weight >= 700) ? 3 : 4.5;
      let worst = Infinity;
      for (const layers of choices) {
        // Paint a pixel of the element's box with and without its text: groups with opacity compose
        // their content first, then blend at their opacity.
        const paint = (withText) => {
          let pixel = [body[0], body[1], body[2], 1];
          const stack = [];
          let cur = [0, 0, 0, 0];
          layers.forEach((l, i) => {
            if (l.opacity < 1) {
              stack.push({ cur, opacity: l.opacity });
              cur = [0, 0, 0, 0];
            }
            for (const c of l.layers) cur = over(cur, c);
            if (i === layers.length - 1 && withText) cur = over(cur, text);
          });
          while (stack.length > 0) {
            const { cur: outer, opacity } = stack.pop();
            const scaled = cur.map((v) => v * opacity);
            cur = [scaled[0] + outer[0] * (1 - scaled[3]), scaled[1] + outer[1] * (1 - scaled[3]), scaled[2] + outer[2] * (1 - scaled[3]), scaled[3] + outer[3] * (1 - scaled[3])];
          }
          pixel = [cur[0] + pixel[0] * (1 - cur[3]), cur[1] + pixel[1] * (1 - cur[3]), cur[2] + pixel[2] * (1 - cur[3])];
          return pixel;
        };
        worst = Math.min(worst, ratio(paint(true), paint(false)));
      }
      if (worst < needed) bad.push(`${worst.toFixed(2)}:1 "${n.textContent.trim().slice(0, 40)}" (${style.color})`);
    }
    return bad;
  });
}

/**
 * Serious and critical accessibility violations of the page as it stands (axe-core), with the elements
 * they were found on; `where` names the state in the failure message.
 */
async function expectAccessible(where, p = page) {
  const result = await new AxeBuilder({ page: p }).analyze();
  const bad = result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  assert.deepEqual(bad, [], `accessibility: ${where}`);
}

/** What the focused element is: a handle the walk can compare, a name for messages, and its box; null on the body. */
function focused() {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return null;
    el.__kbId ??= `kb${(window.__kbCount = (window.__kbCount ?? 0) + 1)}`;
    const label = el.getAttribute("aria-label") || el.closest("label")?.innerText || el.innerText || el.getAttribute("title") || el.tagName;
    const r = el.getBoundingClientRect();
    return {
      id: el.__kbId,
      name: `${el.tagName.toLowerCase()} "${label.trim().split("\n")[0].slice(0, 50)}"`,
      inDialog: el.closest("dialog[open]") !== null,
      box: { x: r.x, y: r.y, width: r.width, height: r.height },
    };
  });
}

/** The names of every control a player could reach now: shown, enabled, not shut out by an open modal dialog. */
function reachableControls() {
  return page.evaluate(() => {
    const modal = document.querySelector("dialog[open]:modal");
    return [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")]
      .filter((el) => {
        if (el.disabled || el.tabIndex < 0 || el.closest("[inert]")) return false;
        if (modal && !modal.contains(el)) return false;
        if (el.closest("dialog:not([open])")) return false;
        return el.checkVisibility({ visibilityProperty: true });
      })
      .map((el) => {
        el.__kbId ??= `kb${(window.__kbCount = (window.__kbCount ?? 0) + 1)}`;
        return el.__kbId;
      });
  });
}

/** A picture of the area around a box, to tell whether focus shows on it. */
async function around(box) {
  const pad = 6;
  const x = Math.max(0, box.x - pad);
  const y = Math.max(0, box.y - pad);
  const width = Math.min(700, box.x + box.width + pad) - x;
  const height = Math.min(600, box.y + box.height + pad) - y;
  if (width <= 0 || height <= 0) return null;
  return page.screenshot({ clip: { x, y, width, height }, animations: "disabled", caret: "hide" });
}

/**
 * Walks the page with `key` (Tab or Shift+Tab) until focus comes around to an element it had, and returns the
 * elements of that round in the order they took focus. With `checkVisible`, each element must look different while it has
 * the focus than once focus moved on.
 */
async function keyboardWalk(key, { checkVisible = false } = {}) {
  const order = [];
  const invisible = [];
  let previous = null;
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press(key);
    if (previous) {
      const after = await around(previous.box);
      if (previous.shot && after && previous.shot.equals(after)) invisible.push(previous.name);
    }
    const f = await focused();
    // Round when focus comes back to an element it had. Where that is not the first one, the first ones were
    // left for good (an element that went away, such as a note that faded) and are not part of the round.
    const seen = f ? order.findIndex((o) => o.id === f.id) : -1;
    if (seen >= 0) {
      order.splice(0, seen);
      break;
    }
    if (f) order.push(f);
    previous = f && checkVisible ? { ...f, shot: await around(f.box) } : null;
  }
  assert.deepEqual(invisible, [], `focus does not show on: ${invisible.join(", ")}`);
  return order;
}

/** Every control of the page takes focus by Tab, shows it, and Shift+Tab goes the same round backwards. */
async function expectKeyboardReachable(where) {
  const forward = await keyboardWalk("Tab", { checkVisible: true });
  const controls = await reachableControls();
  const reached = new Set(forward.map((f) => f.id));
  const missed = await page.evaluate(
    (ids) => [...document.querySelectorAll("*")].filter((el) => ids.includes(el.__kbId)).map((el) => el.outerHTML.slice(0, 120)),
    controls.filter((id) => !reached.has(id)),
  );
  assert.deepEqual(missed, [], `${where}: controls Tab never reaches`);
  const backward = (await keyboardWalk("Shift+Tab")).map((f) => f.id).reverse();
  const start = backward.indexOf(forward[0].id);
  assert.deepEqual([...backward.slice(start), ...backward.slice(0, start)], forward.map((f) => f.id), `${where}: Shift+Tab order`);
  return forward;
}

/** Presses Tab until the focused element's name matches `name`; fails when a whole round passes without it. */
async function tabTo(name) {
  let first = null;
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    const f = await focused();
    if (f && (typeof name === "string" ? f.name.includes(`"${name}`) : name.test(f.name))) return f;
    if (f && first === f.id) break;
    first ??= f?.id ?? null;
  }
  assert.fail(`Tab never reaches ${name}`);
}

/**
 * Headings, buttons, pills and the lines of the operation whose text does not fit their box (cut or running
 * out of it), or that reach past the window's edge.
 */
function cutTexts() {
  return page.evaluate(() => {
    const sel = [
      "h1, h2, h3, [role=heading], button, summary, .vessa-pill",
      ...["status-message", "operation-label", "transfer-line", "disk-need", "verify-explain", "failure-reason", "failure-next"].map((id) => `[data-testid="${id}"]`),
    ].join(", ");
    return [...document.querySelectorAll(sel)]
      .filter((el) => el.checkVisibility() && el.innerText.trim() !== "" && el.clientWidth > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || r.left < 0 || r.right > innerWidth;
      })
      .map((el) => `${el.tagName.toLowerCase()} "${el.innerText.trim().split("\n")[0].slice(0, 60)}" (${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight})`);
  });
}

async function expectNothingCut(where) {
  assert.deepEqual(await cutTexts(), [], `${where}: text cut or out of its box`);
}

/** A paused run offers Resume and Cancel and nothing that would start other work beside it. */
async function expectOnlyResumeAndCancel() {
  const tools = page.getByTestId("tools-actions");
  await eventually(async () => assert.deepEqual(await tools.getByRole("button").allInnerTexts(), ["Resume", "Cancel"]));
  for (const name of ["Update", "Install", "Repair", "Verify files", "Pause"]) assert.equal(await page.getByRole("button", { name, exact: true }).count(), 0, name);
  assert.equal(await page.getByTestId("verify-explain").count(), 0);
  // What the back end refuses while paused is held back, and says why.
  for (const name of ["Uninstall game", "Choose game folder"]) {
    const b = page.getByRole("button", { name, exact: true });
    if ((await b.count()) === 0) continue;
    assert.equal(await b.isDisabled(), true, name);
    assert.equal(await b.getAttribute("title"), "Available once the paused update is resumed or cancelled");
  }
}

async function shot(name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

const LOGS = [
  { ts: 1765800000000, level: "info", scope: "launcher", msg: "Launcher started", meta: { ts: "2025-12-15T12:00:00Z", version: "1.0.0" } },
  {
    ts: 1765800001000,
    level: "warn",
    scope: "mini_update",
    msg: "Mini manifest blocked by allowlist",
    detail: "host not allowed: evil.example",
    meta: { url: "https://evil.example/channels/stable/launcher/latest.json" },
  },
  { ts: 1765800002000, level: "error", scope: "download", msg: "Launcher download failed", detail: "http status 404\nnot found" },
  { ts: 1765800003000, level: "debug", scope: "process", msg: "A debug record without detail or meta" },
];

before(async () => {
  ensureBuilt();
  server = await serveStatic(DIST_DIR);
  browser = await launchChromium({ viewport: { width: 700, height: 600 } });
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(server.url).origin });
  page = await browser.context.newPage();
  page.on("pageerror", (err) => pageErrors.push(String(err)));
  // The page shows its messages and questions in its own dialogs: any box of the web engine is a fault.
  page.on("dialog", async (d) => {
    pageErrors.push(`engine ${d.type()} dialog: ${d.message()}`);
    await d.dismiss();
  });
  page.on("console", (msg) => {
    if (msg.type() === "error") pageErrors.push(`${msg.text()} ${msg.location().url ?? ""}`.trim());
  });
  page.on("response", (res) => {
    if (res.status() >= 400) pageErrors.push(`${res.status()} ${res.url()}`);
  });
  await page.addInitScript({ path: FAKE_BACKEND });
  await page.goto(server.url);
  await page.getByTestId("launch-bar").waitFor();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe("launcher page", () => {
  it("serves one script, one style sheet and the hero picture", async () => {
    const assets = await page.evaluate(() => ({
      scripts: [...document.querySelectorAll("script[src]")].map((s) => s.getAttribute("src")),
      styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
      title: document.title,
      lang: document.documentElement.lang,
    }));
    assert.equal(assets.scripts.length, 1);
    assert.equal(assets.styles.length, 1);
    assert.match(assets.scripts[0], /assets\/[^/]+\.js$/);
    assert.match(assets.styles[0], /assets\/[^/]+\.css$/);
    assert.equal(assets.title, "vessa-launcher");
    assert.equal(assets.lang, "en");
    const hero = await page.evaluate(async () => {
      const img = new Image();
      img.src = "/hero.jpg";
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(hero, [1280, 720]);
  });

  it("boots into 'not installed' and keeps Start Game disabled", async () => {
    // The folder stays under Details: a hint cut mid-path says nothing.
    await expectLaunchBar({
      label: "Game not installed",
      hint: "Game installation incomplete",
      enabled: false,
      tone: "bad",
      title: "Game not installed or incomplete",
    });
    await page.evaluate(() =>
      window.__vessaTest.emitStatus({ state: "READY", message: "Game not installed or incomplete", detail: "Game installation incomplete" }),
    );
    // Nothing installed: empty bars, and Home offers the install.
    await expectLaunchBar({ label: "Game not installed", enabled: false, download: "0%", apply: "0%" });
    await eventually(async () => assert.equal(await page.getByTestId("home-notice").getAttribute("data-kind"), "install"));
    await expectAccessible("home, nothing installed");
    // Until the art decodes, its block shows the art's own colours, not an empty grey box.
    const heroStyle = await page.locator(".vessa-hero").evaluate((el) => getComputedStyle(el).backgroundImage);
    assert.match(heroStyle, /hero\.jpg.*linear-gradient/);
    const heroBox = await page.locator(".vessa-hero").boundingBox();
    assert.equal(Math.round(heroBox.height), 280);
    await expectFitsWindow();
    await page.evaluate((logs) => logs.forEach((l) => window.__vessaTest.emitLog(l)), LOGS);
    await shot("home");
  });

  it("runs a download from the Tools page with the channel's manifest URL", async () => {
    await go("Tools", "#/tools");
    const pill = page.getByTestId("status-pill");
    await eventually(async () => assert.equal(await text(pill), "Not installed"));
    assert.equal(await pill.getAttribute("data-state"), "READY");
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-teal");
    assert.equal(await text(page.getByTestId("status-message")), "Not installed");
    assert.equal(await text(page.getByTestId("operation-pct")), "0%");
    await expectAccessible("tools, nothing installed");

    await page.getByRole("button", { name: "Install", exact: true }).click();
    const [download] = await eventually(async () => {
      const c = await callsNamed("DownloadGamePacks");
      assert.equal(c.length, 1);
      return c;
    });
    assert.equal(download.args.length, 1);
    assert.match(download.args[0], /^https:\/\/[^/]+\/channels\/stable\/game\/game_manifest\.json$/);
    // The base URL is baked in at build time; when this run names one, the page must use exactly it.
    const base = (process.env.VITE_CHANNEL_BASE_URL ?? "").trim().replace(/\/+$/, "");
    if (base !== "") assert.equal(download.args[0], base + MANIFEST_PATH);

    const advance = () => page.evaluate(() => window.__vessaTest.advance());

    assert.equal(await advance(), "CHECKING_GAME_UPDATE");
    await eventually(async () => assert.equal(await text(pill), "Checking for updates"));
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-neutral");
    await expectLaunchBar({ label: "Game not installed", enabled: false, download: "0%", apply: "0%" });

    await advance();
    assert.equal(await advance(), "DOWNLOADING_GAME");
    await eventually(async () => assert.equal(await text(page.getByTestId("operation-pct")), "26%"));
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-gold");
    assert.equal(await text(page.getByTestId("transfer-line")), "1.0 MB of 4.0 MB \u2022 512.0 KB/s \u2022 6 s left");
    assert.equal(await text(page.getByTestId("status-message")), "Downloading missing packs...");
    await expectLaunchBar({ download: "26%", apply: "0%", enabled: false });
    await expectFitsWindow();
    await shot("tools");
    await expectAccessible("tools, downloading");

    // Unpacking has its own bar; the Download bar keeps what the run downloaded.
    assert.equal(await advance(), "EXTRACTING_GAME");
    await expectLaunchBar({ download: "26%", apply: "50%" });
    assert.match(await text(page.getByTestId("progress-apply")), /unpack/i);
    assert.equal(await text(page.getByTestId("operation-label")), "Unpacking");
    assert.equal(await page.getByTestId("transfer-line").count(), 0);
    await expectAccessible("tools, unpacking");
    assert.equal(await advance(), "APPLYING_GAME");
    await expectLaunchBar({ download: "26%", apply: "100%" });

    // The closing READY ends the operation; the page then takes the health the back end checked, and
    // checks nothing itself.
    const checksBefore = (await callsNamed("CheckGameHealth")).length;
    const readsBefore = (await callsNamed("GetGameHealth")).length;
    assert.equal(await advance(), "READY");
    await eventually(async () => assert.ok((await callsNamed("GetGameHealth")).length > readsBefore));
    assert.equal((await callsNamed("CheckGameHealth")).length, checksBefore);
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", enabled: true, tone: "ok", title: null, download: "100%", apply: "100%" });
    assert.equal(await text(page.getByText("Game 1.2.3", { exact: true })), "Game 1.2.3");
    // Every figure agrees with the end: no "0%" above a full bar.
    assert.equal(await text(page.getByTestId("operation-pct")), "100%");
    assert.equal(await text(page.getByTestId("status-pill")), "Ready to play");
    await expectAccessible("tools, up to date");
  });

  it("shows Working… while a repair runs on an installed game", async () => {
    await page.getByRole("button", { name: "Repair", exact: true }).click();
    await eventually(async () => assert.equal((await callsNamed("RepairGamePacks")).length, 1));
    const [repair] = await callsNamed("RepairGamePacks");
    assert.match(repair.args[0], /\/channels\/stable\/game\/game_manifest\.json$/);
    await page.evaluate(() => window.__vessaTest.advance());
    await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Working\u2026", hint: "Repair mode (full reinstall)...", enabled: false, tone: "warn" });
    for (let i = 0; i < 4; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", enabled: true });
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "ERROR", message: "Game update failed", detail: "boom" }));
    await expectLaunchBar({ label: "Not ready", hint: "Game update failed", enabled: false, tone: "warn" });
    assert.equal(await page.getByTestId("status-pill").getAttribute("class"), "vessa-pill vessa-pill-red");
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
    await expectLaunchBar({ label: "Start Game", enabled: true });
  });

  it("starts the game with the default settings", async () => {
    await go("Home", "#/");
    await page.getByTestId("start-game").click();
    const starts = await eventually(async () => {
      const c = await callsNamed("StartGame");
      assert.equal(c.length, 1);
      return c;
    });
    assert.deepEqual(starts[0].args, [{ resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true, soundEnabled: true }]);
  });

  it("shows Running while the started game runs and offers Start again after it exits", async () => {
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready", gameRunning: true }));
    await expectLaunchBar({ label: "Running", hint: "The game is running", enabled: false, tone: "ok" });
    const starts = (await callsNamed("StartGame")).length;
    await page.getByTestId("start-game").click({ force: true });
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "CHECKING_MINI_UPDATE", message: "Checking launcher update...", gameRunning: true }));
    await expectLaunchBar({ label: "Running", enabled: false });
    assert.equal((await callsNamed("StartGame")).length, starts, "a held-back button starts nothing");
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
    await expectLaunchBar({ label: "Start Game", enabled: true });
  });

  it("shows a reason that does not fit in full on hover and on focus", async () => {
    const long = "Game installation incomplete: the game program and several of its required files are missing";
    await page.evaluate((reason) => window.__vessaTest.setHealth({ ok: false, reason }), long);
    await go("Tools", "#/tools");
    await page.getByRole("button", { name: "Repair", exact: true }).click();
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    // Installed before (the records name a version) and damaged now: a repair, not an install.
    await expectLaunchBar({ label: "Game needs repair", hint: long, enabled: false });
    const hint = page.getByTestId("start-hint");
    const lines = await hint.evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    assert.equal(lines, 2, "the reason wraps to two lines");
    const full = page.getByTestId("start-hint-full");
    assert.equal(await full.isVisible(), false);
    await page.getByTestId("start-game").hover();
    await eventually(async () => assert.equal(await full.isVisible(), true));
    assert.equal(await text(full), long);
    await page.mouse.move(10, 10);
    await eventually(async () => assert.equal(await full.isVisible(), false));
    await page.getByTestId("start-game").focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    await eventually(async () => assert.equal(await full.isVisible(), true));
    // The real health again: a finished download re-checks it.
    await page.evaluate(() => window.__vessaTest.setHealth(null));
    await page.getByRole("button", { name: "Update", exact: true }).click();
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", enabled: true });
    await go("Home", "#/");
  });

  it("says in the page's own dialog when the back end refuses to start the game", async () => {
    await page.evaluate(() => window.__vessaTest.setFailStart("failed to start game (main.exe): permission denied"));
    await page.getByTestId("start-game").click();
    const dialog = page.getByRole("dialog", { name: "The game did not start" });
    await dialog.waitFor();
    assert.equal(await text(dialog.getByTestId("message-text")), "Failed to start game: failed to start game (main.exe): permission denied");
    // The game is healthy: nothing to repair.
    assert.equal(await dialog.getByRole("button", { name: "Repair" }).count(), 0);
    await expectAccessible("start failure dialog");
    await page.keyboard.press("Escape");
    await eventually(async () => assert.equal(await dialog.count(), 0));
    await page.evaluate(() => window.__vessaTest.setFailStart(null));
  });

  it("says why an update failed and what to do next, with the full error one press away", async () => {
    const failed = {
      state: "ERROR",
      message: "Game update failed",
      reason: "The disk is full",
      nextStep: "Free 120 MB of disk space and retry",
      detail: "write /g/staging/base.zip.part: No space left on device",
    };
    await page.evaluate((s) => window.__vessaTest.emitStatus(s), failed);
    await expectLaunchBar({ label: "Not ready", hint: "The disk is full", enabled: false, tone: "warn" });
    assert.equal(await page.getByTestId("start-hint-more").textContent(), failed.nextStep);

    await go("Tools", "#/tools");
    const failure = page.getByTestId("failure");
    await eventually(async () => assert.equal(await text(failure.getByTestId("failure-reason")), failed.reason));
    assert.equal(await text(failure.getByTestId("failure-next")), failed.nextStep);
    assert.equal(await failure.getByTestId("failure-detail").count(), 0, "the full error waits for a press");
    const details = failure.getByRole("button", { name: "Details" });
    await details.click();
    await eventually(async () => assert.equal(await text(failure.getByTestId("failure-detail")), failed.detail));
    assert.equal(await details.getAttribute("aria-expanded"), "true");
    await expectFitsWindow();
    assert.deepEqual(await lowContrastTexts(), []);
    await shot("tools-failure");

    // Retry runs the operation the player started last (the download of the test before).
    const downloads = (await callsNamed("DownloadGamePacks")).length;
    await failure.getByRole("button", { name: "Retry" }).click();
    await eventually(async () => assert.equal((await callsNamed("DownloadGamePacks")).length, downloads + 1));
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", enabled: true });
    assert.equal(await failure.count(), 0);

    // A failure that left the installed game healthy: it still starts, and the page says it may be old.
    const offline = {
      state: "ERROR",
      message: "Game update failed",
      reason: "Could not reach the update server",
      nextStep: "Check your internet connection and retry",
      detail: "curl: (7) Failed to connect to 127.0.0.1 port 8443",
      playable: true,
    };
    await page.evaluate((s) => window.__vessaTest.emitStatus(s), offline);
    await expectLaunchBar({ label: "Start Game", hint: "The game may be out of date", enabled: true, tone: "warn" });
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    await eventually(async () => assert.equal(await text(home.getByTestId("failure-reason")), offline.reason));
    assert.equal(await text(home.getByTestId("out-of-date")), "The game may be out of date");
    assert.equal(await home.getByRole("button", { name: "Retry" }).isVisible(), true);
    assert.deepEqual(await lowContrastTexts(), []);
    await shot("home-failure");
    const starts = (await callsNamed("StartGame")).length;
    await page.getByTestId("start-game").click();
    await eventually(async () => assert.equal((await callsNamed("StartGame")).length, starts + 1));
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
  });

  it("offers the update the check found and installs it; a failed check is only a quiet note", async () => {
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    const check = async (answer) => {
      const before = (await callsNamed("CheckForGameUpdate")).length;
      await page.evaluate((r) => window.__vessaTest.setUpdateCheck(r), answer);
      await home.getByRole("button", { name: "Check for updates" }).click();
      await eventually(async () => assert.equal((await callsNamed("CheckForGameUpdate")).length, before + 1));
    };

    await check({ available: false, version: "", downloadBytes: 0, note: "Could not check for game updates: the server did not answer" });
    await eventually(async () => assert.equal(await text(home.getByTestId("update-note")), "Could not check for game updates: the server did not answer"));
    await expectLaunchBar({ label: "Start Game", enabled: true });
    assert.equal(await home.getByTestId("failure").count(), 0, "a failed check is no failure");

    await check({ available: false, version: "1.2.3", downloadBytes: 0, note: "" });
    await eventually(async () => assert.equal(await text(home.getByTestId("update-note")), "The game is up to date"));

    await check({ available: true, version: "1.3.0", downloadBytes: 432328704, note: "" });
    await eventually(async () => assert.equal(await text(home.getByTestId("update-banner")), "Update available: 1.3.0 (412.3 MB to download)"));
    await expectLaunchBar({ label: "Start Game", hint: "Update 1.3.0 available", enabled: true });
    await expectFitsWindow();
    assert.deepEqual(await lowContrastTexts(), []);
    await shot("home-update");

    const downloads = (await callsNamed("DownloadGamePacks")).length;
    await home.getByRole("button", { name: "Update", exact: true }).click();
    await eventually(async () => assert.equal((await callsNamed("DownloadGamePacks")).length, downloads + 1));
    const call = (await callsNamed("DownloadGamePacks")).at(-1);
    assert.match(call.args[0], /\/channels\/stable\/game\/game_manifest\.json$/);
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    // While it downloads, Home follows it and offers the pause.
    await eventually(async () => assert.equal(await text(home.getByTestId("home-working")), "Downloading missing packs..."));
    assert.equal(await home.getByRole("button", { name: "Pause" }).isVisible(), true);
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", enabled: true });
    await eventually(async () => assert.equal(await home.getByTestId("update-banner").count(), 0));
  });

  it("pauses a download and resumes it, cancels an apply, and holds Download, Repair and Verify back meanwhile", async () => {
    await go("Tools", "#/tools");
    const button = (name) => page.getByRole("button", { name, exact: true });
    const pill = page.getByTestId("status-pill");
    await button("Update").click();
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    await eventually(async () => assert.equal(await text(pill), "Downloading"));
    assert.equal(await button("Update").isDisabled(), true);
    assert.equal(await button("Repair").isDisabled(), true);
    assert.equal(await button("Verify files").isDisabled(), true);
    // Cancel is there while downloading too; it asks before it deletes anything.
    assert.equal(await button("Cancel").isVisible(), true);
    assert.deepEqual(await lowContrastTexts(), [], "held-back buttons stay readable");

    await button("Pause").click();
    await eventually(async () => assert.equal((await callsNamed("CancelGameUpdate")).length, 1));
    await eventually(async () => assert.equal(await text(page.getByTestId("status-message")), "Paused"));
    await expectOnlyResumeAndCancel();
    // Paused keeps what was downloaded: the bar stays where the download stopped, with the bytes said.
    await expectLaunchBar({ label: "Start Game", hint: "Update paused", enabled: true, download: "25%", apply: "0%" });
    assert.equal(await text(page.getByTestId("transfer-line")), "1.0 MB of 4.0 MB downloaded");
    await shot("tools-paused");
    await expectAccessible("tools, paused");

    await button("Resume").click();
    await eventually(async () => assert.equal((await callsNamed("ResumeGameUpdate")).length, 1));
    assert.equal(await page.evaluate(() => window.__vessaTest.advance()), "EXTRACTING_GAME");
    await eventually(async () => assert.equal(await button("Cancel").isVisible(), true));
    await button("Pause").click();
    await eventually(async () => assert.equal((await callsNamed("CancelGameUpdate")).length, 2));
    await eventually(async () => assert.equal(await button("Resume").isVisible(), true));
    await button("Resume").click();
    await eventually(async () => assert.equal((await callsNamed("ResumeGameUpdate")).length, 2));
    assert.equal(await page.evaluate(() => window.__vessaTest.advance()), "APPLYING_GAME");
    assert.equal(await page.evaluate(() => window.__vessaTest.advance()), "READY");
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", download: "100%", apply: "100%" });
    assert.equal(await button("Resume").count(), 0);
  });

  it("keeps a pause across a restart, with the bytes it kept", async () => {
    await go("Tools", "#/tools");
    const button = (name) => page.getByRole("button", { name, exact: true });
    await button("Update").click();
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    await button("Pause").click();
    await eventually(async () => assert.equal(await text(page.getByTestId("status-message")), "Paused"));
    // The launcher restarts: the page starts from nothing and learns the pause from the back end alone.
    await page.reload();
    await expectLaunchBar({ hint: "Update paused", download: "25%", apply: "0%" });
    await eventually(async () => assert.equal(await text(page.getByTestId("transfer-line")), "1.0 MB of 4.0 MB downloaded"));
    assert.equal(await text(page.getByTestId("status-pill")), "Paused");
    await shot("tools-paused-after-restart");
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    await eventually(async () => assert.equal(await home.getAttribute("data-kind"), "paused"));
    assert.equal(await text(home.getByTestId("home-figures")), "1.0 MB of 4.0 MB downloaded");
    await expectAccessible("home, paused after a restart");
    await shot("home-paused-after-restart");
    await home.getByRole("button", { name: "Resume" }).click();
    await eventually(async () => assert.equal((await callsNamed("ResumeGameUpdate")).length, 1));
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", download: "100%", apply: "100%" });
  });

  it("verifies the game files: reads them on a bar of their own, fetches only what is damaged, pauses and resumes, and says what it mended", async () => {
    await go("Tools", "#/tools");
    const button = (name) => page.getByRole("button", { name, exact: true });
    const pill = page.getByTestId("status-pill");
    const advance = () => page.evaluate(() => window.__vessaTest.advance());
    // The button says what it does.
    const explain = await button("Verify files").evaluate((b) => document.getElementById(b.getAttribute("aria-describedby"))?.innerText);
    assert.equal(explain, "Verify files checks every game file and downloads only what is damaged");
    await button("Verify files").click();
    const [verify] = await eventually(async () => {
      const c = await callsNamed("VerifyGameFiles");
      assert.equal(c.length, 1);
      return c;
    });
    assert.match(verify.args[0], /^https:\/\/[^/]+\/channels\/stable\/game\/game_manifest\.json$/);
    assert.equal(await advance(), "CHECKING_GAME_UPDATE");
    assert.equal(await advance(), "VERIFYING_GAME");
    await eventually(async () => assert.equal(await text(pill), "Verifying files"));
    assert.equal(await pill.getAttribute("data-state"), "VERIFYING_GAME");
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-gold");
    for (const name of ["Update", "Repair", "Verify files"]) assert.equal(await button(name).isDisabled(), true, name);
    assert.equal(await advance(), "VERIFYING_GAME");
    await eventually(async () => assert.equal(await text(page.getByTestId("operation-pct")), "50%"));
    assert.equal(await text(page.getByTestId("operation-label")), "Verifying files");
    assert.equal(await page.getByRole("progressbar", { name: "Verifying files" }).getAttribute("aria-valuenow"), "50");
    assert.equal(await text(page.getByTestId("transfer-line")), "40.0 MB of 80.0 MB read \u2022 20.0 MB/s \u2022 2 s left");
    assert.equal(await text(page.getByTestId("status-message")), "Verifying game files...");
    // The launch bar's second bar is the reading; nothing is downloaded yet.
    await expectLaunchBar({ label: "Working\u2026", hint: "Verifying game files...", enabled: false, download: "0%", apply: "50%" });
    assert.equal(await page.getByRole("progressbar", { name: "Verify", exact: true }).getAttribute("aria-valuenow"), "50");
    await expectFitsWindow();
    assert.deepEqual(await lowContrastTexts(), [], "tools, verifying");
    await expectAccessible("tools, verifying");
    await shot("tools-verifying");

    // Home tells the same step, with the same figures, and pauses it.
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    await eventually(async () => assert.equal(await text(home.getByTestId("home-working")), "Verifying game files..."));
    assert.equal(await text(home.getByTestId("home-figures")), "40.0 MB of 80.0 MB read \u2022 20.0 MB/s \u2022 2 s left");
    await expectAccessible("home, verifying");
    await shot("home-verifying");
    await home.getByRole("button", { name: "Pause" }).click();
    await eventually(async () => assert.equal(await home.getAttribute("data-kind"), "paused"));
    await expectLaunchBar({ label: "Start Game", hint: "Update paused", enabled: true, download: "0%", apply: "0%" });

    // Paused: Tools offers only Resume and Cancel, and Resume goes on with the verify.
    await go("Tools", "#/tools");
    await eventually(async () => assert.equal(await text(pill), "Paused"));
    await expectOnlyResumeAndCancel();
    await expectAccessible("tools, verify paused");
    await expectKeyboardReachable("tools, verify paused");
    const resumes = (await callsNamed("ResumeGameUpdate")).length;
    await button("Resume").click();
    await eventually(async () => assert.equal((await callsNamed("ResumeGameUpdate")).length, resumes + 1));
    assert.equal((await callsNamed("VerifyGameFiles")).length, 1, "resumed, not started again");

    // Only the damaged files are fetched and applied, like an update.
    assert.equal(await advance(), "DOWNLOADING_GAME");
    await expectLaunchBar({ download: "50%", apply: "0%" });
    assert.equal(await text(page.getByTestId("status-message")), "Downloading 2 damaged files...");
    assert.equal(await advance(), "APPLYING_GAME");
    await expectLaunchBar({ download: "50%", apply: "100%" });
    assert.equal(await advance(), "READY");
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", enabled: true, download: "100%", apply: "100%" });
    await eventually(async () => assert.equal(await text(page.getByTestId("status-message")), "Game files verified: 2 damaged or missing files repaired"));
    assert.equal(await text(pill), "Ready to play");
    // The paths only under Details.
    assert.equal(await page.getByText("castle.vld").count(), 0);
    await button("Details").click();
    assert.equal(await text(page.getByTestId("verify-paths")), "data/maps/castle.vld\nMain.dll");
    assert.deepEqual(await lowContrastTexts(), [], "tools, verified");
    await expectAccessible("tools, verified, details open");
    await shot("tools-verified");

    await go("Home", "#/");
    await eventually(async () => assert.equal(await home.getAttribute("data-kind"), "verified"));
    assert.equal(await text(home.getByTestId("home-verified")), "Game files verified: 2 damaged or missing files repaired");
    assert.equal(await home.getByText("Main.dll").isVisible(), false);
    await home.getByText("Details", { exact: true }).click();
    await eventually(async () => assert.equal(await home.getByText("Main.dll").isVisible(), true));
    assert.deepEqual(await lowContrastTexts(), [], "home, verified");
    await expectAccessible("home, verified, details open");
    await shot("home-verified");

    // An intact game: the count, and no paths at all.
    await page.evaluate(() => window.__vessaTest.setDamaged([]));
    await go("Tools", "#/tools");
    await button("Verify files").click();
    for (let i = 0; i < 4; i++) await eventually(() => advance());
    await eventually(async () => assert.equal(await text(page.getByTestId("status-message")), "Game files verified: all 812 files are intact"));
    await button("Details").click();
    assert.equal(await page.getByTestId("verify-paths").count(), 0);
    await button("Details").click();
  });

  it("cancels a download after asking, uninstalls the game after asking, and lets the player choose its folder", async () => {
    await go("Tools", "#/tools");
    const button = (name) => page.getByRole("button", { name, exact: true });
    await button("Update").click();
    for (let i = 0; i < 3; i++) await page.evaluate(() => window.__vessaTest.advance());
    await button("Cancel").click();
    const ask = page.getByRole("dialog", { name: "Cancel the update?" });
    await ask.waitFor();
    assert.match(await text(ask), /1\.0 MB downloaded so far are deleted/);
    await expectAccessible("cancel question");
    await ask.getByRole("button", { name: "Keep it" }).click();
    assert.equal((await callsNamed("DiscardGameUpdate")).length, 0, "keeping it deletes nothing");
    await button("Cancel").click();
    await ask.getByRole("button", { name: "Cancel update" }).click();
    await eventually(async () => assert.equal((await callsNamed("DiscardGameUpdate")).length, 1));
    await expectLaunchBar({ label: "Start Game", enabled: true, download: "100%", apply: "100%" });

    await button("Uninstall game").click();
    const remove = page.getByRole("dialog", { name: "Uninstall the game?" });
    await remove.waitFor();
    await expectAccessible("uninstall question");
    await remove.getByRole("button", { name: "Uninstall" }).click();
    await eventually(async () => assert.equal((await callsNamed("UninstallGame")).length, 1));
    await expectLaunchBar({ label: "Game not installed", enabled: false, download: "0%", apply: "0%" });
    await eventually(async () => assert.equal(await text(page.getByTestId("status-pill")), "Not installed"));

    // Paths only under Details.
    assert.equal(await page.getByTestId("game-folder").count(), 0);
    await page.evaluate(() => window.__vessaTest.setPickedFolder("/mnt/games/Vessa"));
    await button("Choose game folder").click();
    await eventually(async () => assert.equal((await callsNamed("ChooseGameFolder")).length, 1));
    await button("Details").click();
    await eventually(async () => assert.equal(await text(page.getByTestId("game-folder")), "/mnt/games/Vessa"));
    await expectAccessible("tools, details open");

    await button("Install").click();
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", enabled: true });
  });

  it("installs the game into the folder the player picks, with the room on that drive; a cancelled picker keeps the folder", async () => {
    const button = (name) => page.getByRole("button", { name, exact: true });
    await go("Tools", "#/tools");
    await button("Uninstall game").click();
    await page.getByRole("dialog", { name: "Uninstall the game?" }).getByRole("button", { name: "Uninstall" }).click();
    await eventually(async () => assert.equal(await text(page.getByTestId("status-pill")), "Not installed"));
    await page.evaluate(() => {
      window.__vessaTest.setDrives({ "/": 40 * 1024 ** 3, "/srv/big": 500 * 1024 ** 3 });
      window.__vessaTest.setUpdateCheck({ available: true, version: "1.2.3", downloadBytes: 1153434, note: "", neededBytes: 69206016 });
    });
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    await eventually(async () => assert.equal(await home.getAttribute("data-kind"), "install"));
    const choose = async (picked, { checks }) => {
      const chosen = (await callsNamed("ChooseGameFolder")).length;
      const checked = (await callsNamed("CheckForGameUpdate")).length;
      await page.evaluate((f) => window.__vessaTest.setPickedFolder(f), picked);
      await home.getByRole("button", { name: "Choose folder" }).click();
      await eventually(async () => assert.equal((await callsNamed("ChooseGameFolder")).length, chosen + 1));
      await eventually(async () => assert.equal((await callsNamed("CheckForGameUpdate")).length, checked + checks));
    };
    const disk = (free) => `Needs 66.0 MB, with room kept free for the system; ${free} free on this drive`;
    const folderLine = home.getByTestId("home-folder");

    // A folder on the big drive: the room is that drive's, and the folder, a path, is under Details.
    await choose("/srv/big/Vessa", { checks: 1 });
    await eventually(async () => assert.equal(await text(home.getByTestId("disk-need")), disk("500.0 GB")));
    assert.equal(await folderLine.getByText("/srv/big/Vessa").isVisible(), false);
    await folderLine.getByText("Details", { exact: true }).click();
    await eventually(async () => assert.equal(await text(folderLine.locator("div")), "Installs to /srv/big/Vessa"));
    await expectAccessible("home, install, folder under Details");
    await expectNothingCut("home, install");
    await shot("home-install-folder");

    // The picker cancelled: the folder and its room stay, and the channel is not asked again.
    await choose("", { checks: 0 });
    assert.equal(await text(folderLine.locator("div")), "Installs to /srv/big/Vessa");
    assert.equal(await text(home.getByTestId("disk-need")), disk("500.0 GB"));

    // Another drive: the line follows it.
    await choose("/home/player/Games", { checks: 1 });
    await eventually(async () => assert.equal(await text(home.getByTestId("disk-need")), disk("40.0 GB")));
    await eventually(async () => assert.equal(await text(folderLine.locator("div")), "Installs to /home/player/Games"));

    // Tools says the same, the folder under its Details, and Install uses it.
    await go("Tools", "#/tools");
    assert.equal(await text(page.getByTestId("disk-need")), disk("40.0 GB"));
    await button("Details").click();
    await eventually(async () => assert.equal(await text(page.getByTestId("game-folder")), "/home/player/Games"));
    await expectNothingCut("tools, not installed, details open");
    await button("Install").click();
    await eventually(async () => assert.equal((await callsNamed("DownloadGamePacks")).length > 0, true));
    for (let i = 0; i < 6; i++) await eventually(() => page.evaluate(() => window.__vessaTest.advance()));
    await expectLaunchBar({ label: "Start Game", enabled: true });
    await eventually(async () => assert.equal(await text(page.getByTestId("game-folder")), "/home/player/Games"));
    assert.equal(await button("Choose game folder").count(), 0, "an installed game keeps its folder");
    assert.equal(await page.getByTestId("disk-need").count(), 0);
    await button("Details").click();
    await page.evaluate(() => window.__vessaTest.setUpdateCheck({ available: false, version: "1.2.3", downloadBytes: 0, note: "" }));
  });

  it("cuts no title, button or line of Tools at 700 × 600, in any state", async () => {
    // The measure itself: a button too narrow for its words is caught, one that fits is not.
    await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.id = "cut-probe";
      probe.innerHTML =
        '<button style="width:40px;white-space:nowrap;overflow:hidden">cut probe with many words</button><button>whole probe</button>';
      document.body.prepend(probe);
    });
    const caught = (await cutTexts()).join("\n");
    await page.evaluate(() => document.getElementById("cut-probe").remove());
    assert.match(caught, /"cut probe/);
    assert.doesNotMatch(caught, /"whole probe"/);

    await go("Tools", "#/tools");
    const MB = 1048576;
    const long = "Could not write the game files because the drive that holds the game folder is full";
    const records = [
      ["ready", { state: "READY", message: "Game ready" }],
      ["checking", { state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." }],
      ["downloading", { state: "DOWNLOADING_GAME", message: "Downloading missing packs (3 of 12)...", progress: 0.3, bytesDone: 300 * MB, bytesTotal: 1000 * MB, speedBps: 12 * MB, etaSec: 3700 }],
      ["waiting", { state: "DOWNLOADING_GAME", message: "Waiting for the server\u2026", progress: 0.3, bytesDone: 300 * MB, bytesTotal: 1000 * MB, waiting: true, retryInSec: 30 }],
      ["verifying", { state: "VERIFYING_GAME", message: "Verifying game files...", progress: 0.5, bytesDone: 5000 * MB, bytesTotal: 10000 * MB, speedBps: 200 * MB, etaSec: 25 }],
      ["unpacking", { state: "EXTRACTING_GAME", message: "Extracting packs...", progress: -1, bytesDone: 300 * MB, bytesTotal: 1000 * MB }],
      ["applying", { state: "APPLYING_GAME", message: "Applying updates...", progress: 0.7 }],
      ["updating the launcher", { state: "UPDATING_LAUNCHER", message: "Downloading launcher...", progress: 0.3, bytesDone: 3 * MB, bytesTotal: 10 * MB }],
      ["failed", { state: "ERROR", message: "Game update failed", reason: long, nextStep: "Free 1.2 GB of disk space on the game folder's drive and retry", detail: `write /home/player/Games/data/maps/castle.vld: ${long}` }],
      ["verified", { state: "READY", message: "Game files verified: 1234 damaged or missing files repaired", detail: "data/maps/a_very_long_folder_name_without_any_spaces_at_all/and_a_file_with_a_long_name_too.vld\nMain.dll" }],
      ["an update known", { state: "READY", message: "Game ready", updateVersion: "1.3.0-beta.12", updateBytes: 432328704 }],
    ];
    for (const [where, record] of records) {
      await page.evaluate((r) => window.__vessaTest.emitStatus(r), record);
      await eventually(async () => assert.equal(await page.getByTestId("status-pill").getAttribute("data-state"), record.state));
      await expectNothingCut(`tools, ${where}`);
    }
    // Paused, and the details of a verify open.
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Update paused", paused: true, bytesDone: 1048576, bytesTotal: 4194304 }));
    await eventually(async () => assert.equal(await text(page.getByTestId("status-pill")), "Paused"));
    await expectNothingCut("tools, paused");
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game files verified: 1234 damaged or missing files repaired", detail: "data/maps/a_very_long_folder_name_without_any_spaces_at_all/file.vld\nMain.dll" }));
    await page.getByRole("button", { name: "Details", exact: true }).click();
    await page.getByTestId("verify-paths").waitFor();
    await expectNothingCut("tools, verified, details open");
    await page.getByRole("button", { name: "Details", exact: true }).click();
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
  });

  it("shows a wait for the server with its countdown, and phases of unknown length without speed or ETA", async () => {
    await go("Tools", "#/tools");
    await page.evaluate(() =>
      window.__vessaTest.emitStatus({
        state: "DOWNLOADING_GAME",
        message: "Waiting for the server\u2026",
        progress: 0.4,
        bytesDone: 1048576,
        bytesTotal: 4194304,
        waiting: true,
        retryInSec: 30,
      }),
    );
    const line = page.getByTestId("transfer-line");
    const WAIT = /^1\.0 MB of 4\.0 MB \u2022 Waiting for the server\u2026 retrying in (\d+) s$/;
    const first = await eventually(async () => {
      const m = WAIT.exec(await text(line));
      assert.ok(m, "waiting line");
      return Number(m[1]);
    });
    assert.ok(first >= 1 && first <= 30, `countdown ${first}`);
    await eventually(async () => assert.match(await text(page.getByTestId("start-hint")), /^Waiting for the server\u2026 retrying in \d+ s$/));
    // It counts down between records.
    await eventually(async () => assert.ok(Number(WAIT.exec(await text(line))?.[1]) < first));
    await shot("tools-waiting");

    await page.evaluate(() =>
      window.__vessaTest.emitStatus({ state: "EXTRACTING_GAME", message: "Extracting packs...", progress: -1, bytesDone: 1048576, bytesTotal: 4194304 }),
    );
    // The Download bar keeps what the run downloaded (40%) while the unpacking of unknown length runs.
    await expectLaunchBar({ download: "40%", apply: "\u2026" });
    assert.equal(await page.getByTestId("progress-apply").getAttribute("data-indeterminate"), "true");
    assert.equal(await text(page.getByTestId("operation-pct")), "\u2026");
    assert.equal(await text(line), "1.0 MB of 4.0 MB");
    assert.equal(await page.getByRole("progressbar", { name: "Unpacking" }).getAttribute("aria-valuenow"), null);

    await page.evaluate(() =>
      window.__vessaTest.emitStatus({ state: "APPLYING_GAME", message: "Applying updates...", progress: 0.25, bytesDone: 1048576, bytesTotal: 4194304 }),
    );
    await expectLaunchBar({ download: "40%", apply: "25%" });
    assert.equal(await text(page.getByTestId("operation-pct")), "25%");
    assert.equal(await text(line), "1.0 MB of 4.0 MB");
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
    await expectLaunchBar({ label: "Start Game", enabled: true });
  });

  it("re-checks a game that lost a file: the dialog offers Repair, and Home offers it too", async () => {
    // The window is shown again after a file went missing: the page checks the game's files at once.
    const lost = { ok: false, reason: "Game installation incomplete (game dir: /home/player/Vessa/game)", missing: ["Main.dll"] };
    await page.evaluate((h) => window.__vessaTest.setHealth(h), lost);
    const checks = (await callsNamed("CheckGameHealth")).length;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 5100)));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await eventually(async () => assert.ok((await callsNamed("CheckGameHealth")).length > checks));
    await expectLaunchBar({ label: "Game needs repair", hint: "Files missing: Main.dll", enabled: false, download: "0%", apply: "0%" });
    await go("Home", "#/");
    const home = page.getByTestId("home-notice");
    await eventually(async () => assert.equal(await home.getAttribute("data-kind"), "repair"));
    assert.equal(await text(home.getByTestId("home-broken")), "The game needs a repair. Files missing: Main.dll");
    assert.doesNotMatch(await text(home), /up to date/);
    await expectAccessible("home, damaged game");
    await shot("home-broken");

    const repairsBefore = (await callsNamed("RepairGamePacks")).length;
    await home.getByRole("button", { name: "Repair" }).click();
    const repairs = await eventually(async () => {
      const c = await callsNamed("RepairGamePacks");
      assert.equal(c.length, repairsBefore + 1);
      return c.length;
    });
    await page.evaluate(() => window.__vessaTest.setHealth(null));
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", enabled: true });

    // A file lost after the last check: the check before the start finds it, and the page's own dialog
    // offers the repair beside Close. The folder waits under Details.
    await page.evaluate((h) => window.__vessaTest.setHealth(h), lost);
    await page.getByTestId("start-game").click();
    const dialog = page.getByRole("dialog", { name: "The game did not start" });
    await dialog.waitFor();
    assert.equal(await text(dialog.getByTestId("message-text")), "Game installation incomplete\nMissing: Main.dll");
    await dialog.getByRole("button", { name: "Details" }).click();
    assert.match(await text(dialog.getByTestId("message-detail")), /\/home\/player\/Vessa\/game/);
    await expectAccessible("start refused, repair offered");
    await shot("start-refused");
    await page.evaluate(() => window.__vessaTest.setHealth(null));
    await dialog.getByRole("button", { name: "Repair" }).click();
    await eventually(async () => assert.equal((await callsNamed("RepairGamePacks")).length, repairs + 1));
    assert.equal(await dialog.isVisible(), false);
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__vessaTest.advance());
    await expectLaunchBar({ label: "Start Game", enabled: true });
  });

  it("edits, confirms and saves the settings, which survive a reload", async () => {
    await go("Settings", "#/settings");
    await expectAccessible("settings");
    const select = page.getByRole("combobox", { name: "Resolution" });
    assert.equal(await select.inputValue(), "1024x768");
    assert.deepEqual(
      await select.locator("option").allInnerTexts(),
      ["640x480", "800x600", "1024x768", "1280x1024", "1366x768", "1600x900", "1920x1024"],
    );
    assert.equal(await text(page.getByTestId("volume-value")), "80%");

    // Leaving with an unsaved change asks; "Keep editing" stays with the change.
    await select.selectOption("800x600");
    await eventually(async () => assert.equal(await text(page.getByTestId("selected-resolution")), "800x600"));
    await page.getByRole("navigation").getByRole("link", { name: "Home", exact: true }).click();
    const question = page.getByRole("dialog", { name: "Discard your changes?" });
    await question.waitFor();
    await expectAccessible("settings, unsaved changes question");
    await shot("settings-unsaved");
    assert.deepEqual(await lowContrastTexts(), []);
    await question.getByRole("button", { name: "Keep editing" }).click();
    await eventually(async () => assert.equal(await question.count(), 0));
    assert.equal(new URL(page.url()).hash, "#/settings");
    assert.equal(await select.inputValue(), "800x600");
    // "Discard" leaves and drops it.
    await page.getByRole("navigation").getByRole("link", { name: "Home", exact: true }).click();
    await question.getByRole("button", { name: "Discard" }).click();
    await eventually(async () => assert.equal(new URL(page.url()).hash, "#/"));
    await go("Settings", "#/settings");
    assert.equal(await select.inputValue(), "1024x768");

    // The keyboard drives the list.
    await select.focus();
    await page.keyboard.press("ArrowDown");
    await eventually(async () => assert.equal(await select.inputValue(), "1280x1024"));
    await select.selectOption("1920x1024");
    await page.getByRole("slider", { name: "Master Volume" }).fill("37");
    await eventually(async () => assert.equal(await text(page.getByTestId("volume-value")), "37%"));
    await page.getByText("Music", { exact: true }).click();
    await page.getByText("Window Mode", { exact: true }).click();
    await expectFitsWindow();
    await shot("settings");
    await page.getByRole("button", { name: "Save Settings" }).click();
    // Saved, said so, and the page stays; leaving now asks nothing.
    await eventually(async () => assert.equal(await text(page.getByTestId("saved-note")), "Saved"));
    assert.equal(new URL(page.url()).hash, "#/settings");
    await go("Home", "#/");
    assert.equal(await page.getByRole("dialog").count(), 0);

    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), STORE_KEY));
    assert.deepEqual(stored, {
      state: {
        settings: {
          resolution: { width: 1920, height: 1024 },
          windowMode: false,
          masterVolume: 37,
          musicEnabled: false,
          soundEnabled: true,
          downloadSpeedLimitBps: 0,
        },
      },
      version: 1,
    });

    await page.reload();
    await expectLaunchBar({ label: "Start Game", enabled: true });
    await go("Settings", "#/settings");
    assert.equal(await page.getByRole("combobox", { name: "Resolution" }).inputValue(), "1920x1024");
    assert.equal(await text(page.getByTestId("volume-value")), "37%");
    assert.equal(await page.getByRole("checkbox").nth(0).isChecked(), false);
    assert.equal(await page.getByRole("checkbox").nth(1).isChecked(), false);
    assert.equal(await page.getByRole("checkbox").nth(2).isChecked(), true);

    await go("Home", "#/");
    await page.getByTestId("start-game").click();
    const start = await eventually(async () => {
      const c = await callsNamed("StartGame");
      assert.equal(c.length, 1);
      return c[0];
    });
    assert.deepEqual(start.args, [{ resolutionIndex: 6, windowMode: false, volumeLevel: 3, musicEnabled: false, soundEnabled: true }]);
  });

  it("keeps the download speed limit with the settings and sends it at start and on change", async () => {
    // The boot of the last reload sent the saved limit: off.
    assert.deepEqual((await callsNamed("SetDownloadSpeedLimit")).map((c) => c.args), [[0]]);
    await go("Settings", "#/settings");
    const limit = page.getByRole("combobox", { name: "Download speed limit" });
    // allInnerTexts does not wait for the page to show the list: read it until it is there.
    await eventually(async () =>
      assert.deepEqual(await limit.locator("option").allInnerTexts(), ["Off", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s"]),
    );
    const inForce = page.getByTestId("speed-limit-in-force");
    assert.equal(await text(inForce), "In force: Off");
    await limit.selectOption({ label: "2 MB/s" });
    // Nothing changes until it is saved.
    assert.equal((await callsNamed("SetDownloadSpeedLimit")).length, 1);
    await page.getByRole("button", { name: "Save Settings" }).click();
    await eventually(async () => assert.deepEqual((await callsNamed("SetDownloadSpeedLimit")).at(-1).args, [2097152]));
    await eventually(async () => assert.equal(await text(inForce), "In force: 2 MB/s"));
    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), STORE_KEY));
    assert.equal(stored.state.settings.downloadSpeedLimitBps, 2097152);

    await page.reload();
    await eventually(async () => assert.deepEqual((await callsNamed("SetDownloadSpeedLimit")).map((c) => c.args), [[2097152]]));
    await eventually(async () => assert.equal(await page.getByRole("combobox", { name: "Download speed limit" }).inputValue(), "2097152"));
    await page.getByRole("combobox", { name: "Download speed limit" }).selectOption({ label: "Off" });
    await page.getByRole("button", { name: "Save Settings" }).click();
    await eventually(async () => assert.deepEqual((await callsNamed("SetDownloadSpeedLimit")).at(-1).args, [0]));
    await eventually(async () => assert.equal(await text(page.getByTestId("speed-limit-in-force")), "In force: Off"));
    await go("Home", "#/");
  });

  it("lists, expands, copies and clears the log records", async () => {
    // The reload emptied the in-memory log; send the records again.
    await page.evaluate((logs) => logs.forEach((l) => window.__vessaTest.emitLog(l)), LOGS);
    await go("Logs", "#/logs");
    const count = page.getByTestId("log-count");
    await eventually(async () => assert.equal(await text(count), "- 4 Items"));
    const entries = page.getByTestId("log-entry");
    assert.equal(await entries.count(), 4);
    assert.equal(await text(entries.nth(1).getByTestId("level-badge")), "WARN");
    const timeText = await page.evaluate((ts) => new Date(ts).toLocaleString(), LOGS[1].ts);
    assert.ok((await text(entries.nth(1))).includes(timeText));
    // Players read plain words; the logged text is kept in the details.
    assert.equal(await text(entries.nth(1).getByTestId("log-message")), "Launcher update information from an untrusted address was refused");

    // Pressing inside an entry selects its text and leaves it as it is; its own control expands it.
    await entries.nth(1).getByTestId("log-message").click();
    assert.equal(await page.getByTestId("log-details").count(), 0);
    await entries.nth(1).getByRole("button", { name: "Show details" }).click();
    const details = page.getByTestId("log-details");
    await eventually(async () => assert.equal(await details.count(), 1));
    const shown = await text(details);
    assert.ok(shown.includes("host not allowed: evil.example"));
    assert.ok(shown.includes('"url": "https://evil.example/channels/stable/launcher/latest.json"'));
    assert.equal(await text(details.getByTestId("log-original")), "Logged as: Mini manifest blocked by allowlist");
    await details.locator("pre").first().click({ clickCount: 3 });
    await eventually(async () => assert.equal((await page.evaluate(() => getSelection().toString())).trim(), "host not allowed: evil.example"));
    assert.equal(await details.count(), 1, "selecting text keeps the entry open");
    await expectFitsWindow();
    assert.deepEqual(await lowContrastTexts(), []);
    await shot("logs");

    // Select-all inside the list takes the log text only.
    await page.getByRole("region", { name: "Log entries" }).focus();
    await page.keyboard.press("Control+A");
    const selected = await page.evaluate(() => getSelection().toString());
    assert.ok(selected.includes("Launcher started") && !selected.includes("Start Game") && !selected.includes("VALDREN"), selected);

    // Copy one entry, then all shown entries as JSON lines.
    await entries.nth(2).getByRole("button", { name: "Copy" }).click();
    await eventually(async () => assert.equal(await entries.nth(2).getByTestId("log-copy").getAttribute("aria-label"), "Copied"));
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    assert.deepEqual(JSON.parse(await clipboard()), LOGS[2]);
    await page.getByRole("button", { name: "Copy all" }).click();
    await eventually(async () => assert.ok((await clipboard()).split("\n").length > 2));
    const lines = (await clipboard()).trimEnd().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(lines, LOGS);

    await entries.nth(3).getByRole("button", { name: "Show details" }).click();
    await eventually(async () => assert.equal(await details.count(), 1, "one entry open at a time"));
    assert.equal(await text(details), "No extra details.");
    await entries.nth(3).getByRole("button", { name: "Hide details" }).click();
    await eventually(async () => assert.equal(await details.count(), 0));

    // The log folder opens through the back end; a refusal is said on the page.
    await page.getByRole("button", { name: "Open log folder" }).click();
    await eventually(async () => assert.equal((await callsNamed("OpenLogFolder")).length, 1));
    // Nothing may have opened (no file manager answers): the page says what it asked, and where the folder is.
    await eventually(async () => assert.equal(await text(page.getByTestId("log-folder-path")), "/home/player/Vessa/data/logs"));
    await page.getByRole("button", { name: "Copy path" }).click();
    await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "/home/player/Vessa/data/logs"));
    await expectAccessible("logs, folder note");
    await page.evaluate(() => window.__vessaTest.setFailOpenFolder("cannot open /x: xdg-open is not installed"));
    await page.getByRole("button", { name: "Open log folder" }).click();
    await eventually(async () =>
      assert.equal(await text(page.getByRole("alert")), "Could not open the log folder: cannot open /x: xdg-open is not installed"),
    );
    await page.evaluate(() => window.__vessaTest.setFailOpenFolder(null));

    await page.getByRole("button", { name: /Clear/ }).click();
    await eventually(async () => assert.equal(await text(count), "- 0 Items"));
    assert.ok(await page.getByText("No logs yet.", { exact: true }).isVisible());
    await page.evaluate((l) => window.__vessaTest.emitLog(l), LOGS[0]);
    await eventually(async () => assert.equal(await text(count), "- 1 Items"));
  });

  it("says in Settings where a system-wide launcher's updates come from", async () => {
    await go("Settings", "#/settings");
    await eventually(async () => assert.ok((await callsNamed("GetPaths")).length > 0));
    assert.equal(await page.getByTestId("launcher-updates-note").count(), 0, "a launcher that updates itself");
    await page.evaluate(() => window.__vessaTest.setSystemInstall(true));
    await go("Home", "#/");
    await go("Settings", "#/settings");
    await eventually(async () =>
      assert.equal(await text(page.getByTestId("launcher-updates-note")), "Launcher updates come from your package manager."),
    );
    await expectAccessible("settings, system-wide launcher");
    assert.deepEqual(await lowContrastTexts(), []);
    await page.evaluate(() => window.__vessaTest.setSystemInstall(false));
  });

  it("keeps one status subscription whichever page is shown", async () => {
    for (const [name, hash] of [["Tools", "#/tools"], ["Logs", "#/logs"], ["Settings", "#/settings"], ["Home", "#/"]]) {
      await go(name, hash);
      await eventually(async () => assert.equal(await page.evaluate(() => window.__vessaTest.listenerCount("status")), 1));
    }
    const before = (await callsNamed("GetStatus")).length;
    await go("Tools", "#/tools");
    await eventually(async () => assert.equal(await page.getByTestId("status-pill").getAttribute("data-state"), "READY"));
    assert.equal((await callsNamed("GetStatus")).length, before, "opening a page asks for no status of its own");
  });

  it("keeps the player's beta choice in the launcher, and says so when the launcher cannot keep it", async () => {
    await go("Settings", "#/settings");
    const beta = page.getByRole("checkbox", { name: /^Receive beta updates/ });
    await beta.waitFor();
    assert.equal(await beta.isChecked(), false);
    await expectAccessible("settings, beta off");
    const checksBefore = (await callsNamed("CheckForGameUpdate")).length;

    await beta.click();
    await eventually(async () => assert.deepEqual((await callsNamed("SetReceiveBetaUpdates")).map((c) => c.args), [[true]]));
    await eventually(async () => assert.equal(await beta.isChecked(), true));
    // The chosen channel is asked at once, so Home can tell what it offers.
    await eventually(async () => assert.equal((await callsNamed("CheckForGameUpdate")).length, checksBefore + 1));
    assert.match(await text(page.getByTestId("beta-updates")), /Pre-release versions/);

    await page.reload();
    await go("Settings", "#/settings");
    await eventually(async () => assert.equal(await beta.isChecked(), true));
    await expectAccessible("settings, beta on");
    await expectFitsWindow();

    await beta.click();
    await eventually(async () => assert.deepEqual((await callsNamed("SetReceiveBetaUpdates")).map((c) => c.args), [[false]]));
    await eventually(async () => assert.equal(await beta.isChecked(), false));

    // A choice the launcher could not keep stays as it was, and the page says why.
    await page.evaluate(() => window.__vessaTest.setFailSetBeta("could not write settings.json: read-only file system"));
    await beta.click();
    await eventually(async () => assert.match(await text(page.getByTestId("beta-updates")), /could not write settings\.json: read-only file system/));
    assert.equal(await beta.isChecked(), false);
    await expectAccessible("settings, beta change failed");
    await expectFitsWindow();
    assert.deepEqual(await lowContrastTexts(), []);
    await page.evaluate(() => window.__vessaTest.setFailSetBeta(null));
    await beta.click();
    await eventually(async () => assert.equal(await beta.isChecked(), true));
    assert.doesNotMatch(await text(page.getByTestId("beta-updates")), /read-only/);
    await beta.click();
    await eventually(async () => assert.equal(await beta.isChecked(), false));
    await page.reload();
    await page.getByTestId("launch-bar").waitFor();
  });

  it("is used by keyboard alone: every control reached, focus shown, controls work and dialogs keep and give back focus", async () => {
    await go("Home", "#/");
    await page.evaluate((logs) => logs.forEach((l) => window.__vessaTest.emitLog(l)), LOGS);
    for (const [name, hash] of [["Home", "#/"], ["Tools", "#/tools"], ["Settings", "#/settings"], ["Logs", "#/logs"]]) {
      // Enter follows a link.
      await tabTo(name);
      await page.keyboard.press("Enter");
      await eventually(async () => assert.equal(new URL(page.url()).hash, hash));
      await page.getByTestId("page").waitFor();
      await expectKeyboardReachable(name);
    }

    // Logs: Enter opens a record's details.
    await tabTo("Show details");
    await page.keyboard.press("Enter");
    await eventually(async () => assert.equal(await page.getByRole("button", { name: "Hide details" }).count(), 1));

    // Settings: Space flips a switch and works a button.
    await tabTo("Settings");
    await page.keyboard.press("Enter");
    await eventually(async () => assert.equal(new URL(page.url()).hash, "#/settings"));
    const windowMode = page.getByRole("checkbox", { name: /^Window Mode/ });
    const wasWindowed = await windowMode.isChecked();
    await tabTo("Window Mode");
    await page.keyboard.press("Space");
    await eventually(async () => assert.equal(await windowMode.isChecked(), !wasWindowed));

    // Leaving with the change asks; the question holds the focus until answered and then gives it back.
    const home = await tabTo("Home");
    await page.keyboard.press("Enter");
    const question = page.getByRole("dialog", { name: "Discard your changes?" });
    await question.waitFor();
    // The safe answer has the focus.
    await eventually(async () => assert.equal((await focused())?.name, 'button "Keep editing"'));
    const inQuestion = await keyboardWalk("Tab", { checkVisible: true });
    assert.deepEqual(inQuestion.map((f) => f.name).sort(), ['button "Discard"', 'button "Keep editing"']);
    await page.keyboard.press("Escape");
    await eventually(async () => assert.equal(await question.count(), 0));
    await eventually(async () => assert.equal((await focused())?.id, home.id, "focus back on the link that asked"));
    assert.equal(new URL(page.url()).hash, "#/settings");
    await tabTo("Window Mode");
    await page.keyboard.press("Space");
    await eventually(async () => assert.equal(await windowMode.isChecked(), wasWindowed));
    await tabTo("Save Settings");
    await page.keyboard.press("Space");
    await eventually(async () => assert.equal(await text(page.getByTestId("saved-note")), "Saved"));

    // Tools: Enter asks before uninstalling; Escape keeps the game and gives the focus back to the button.
    await tabTo("Tools");
    await page.keyboard.press("Enter");
    await eventually(async () => assert.equal(new URL(page.url()).hash, "#/tools"));
    const uninstalls = (await callsNamed("UninstallGame")).length;
    const uninstall = await tabTo("Uninstall game");
    await page.keyboard.press("Enter");
    const remove = page.getByRole("dialog", { name: "Uninstall the game?" });
    await remove.waitFor();
    const inRemove = await keyboardWalk("Shift+Tab", { checkVisible: true });
    assert.deepEqual(
      inRemove.filter((f) => !f.inDialog).map((f) => f.name),
      [],
      "focus stays in the question",
    );
    assert.ok(inRemove.length >= 2);
    await page.keyboard.press("Escape");
    await eventually(async () => assert.equal(await remove.count(), 0));
    await eventually(async () => assert.equal((await focused())?.id, uninstall.id, "focus back on Uninstall game"));
    assert.equal((await callsNamed("UninstallGame")).length, uninstalls, "the question kept the game");
    await go("Home", "#/");
  });

  it("keeps every text readable: at least 4.5:1 against its background on every page", async () => {
    // The measure itself: a dim grey, and a light grey made dim by its group's opacity, are caught.
    await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.id = "contrast-probe";
      probe.innerHTML = '<p style="color:#666">dim probe</p><div style="opacity:0.4"><p style="color:#d4d4d4">faded probe</p></div><p style="color:#d4d4d4">clear probe</p>';
      document.body.prepend(probe);
    });
    const caught = (await lowContrastTexts()).join("\n");
    await page.evaluate(() => document.getElementById("contrast-probe").remove());
    assert.match(caught, /"dim probe"/);
    assert.match(caught, /"faded probe"/);
    assert.doesNotMatch(caught, /"clear probe"/);

    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "DOWNLOADING_GAME", message: "Downloading missing packs...", progress: 0.4, bytesDone: 1024, bytesTotal: 4096 }));
    await page.evaluate((logs) => logs.forEach((l) => window.__vessaTest.emitLog(l)), LOGS);
    for (const [name, hash] of [["Home", "#/"], ["Settings", "#/settings"], ["Tools", "#/tools"], ["Logs", "#/logs"]]) {
      await go(name, hash);
      await page.getByTestId("page").locator(":scope > *").first().waitFor();
      assert.deepEqual(await lowContrastTexts(), [], `${name} page`);
    }
    // The held-back button and its reason, in each tone.
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "READY", message: "Game ready" }));
    for (const health of [{ ok: false, reason: "Game installation incomplete" }, null]) {
      await page.evaluate((h) => window.__vessaTest.setHealth(h), health);
      await go("Tools", "#/tools");
      await page.getByRole("button", { name: "Repair", exact: true }).click();
      await page.evaluate(() => window.__vessaTest.advance());
      assert.deepEqual(await lowContrastTexts(), [], "while busy");
      for (let i = 0; i < 5; i++) await page.evaluate(() => window.__vessaTest.advance());
      await eventually(async () => assert.notEqual(await text(page.getByTestId("start-label")), "Working\u2026"));
      assert.deepEqual(await lowContrastTexts(), [], `with health ${JSON.stringify(health)}`);
    }
    await page.evaluate(() => window.__vessaTest.emitStatus({ state: "ERROR", message: "Game update failed" }));
    await expectLaunchBar({ label: "Not ready" });
    assert.deepEqual(await lowContrastTexts(), [], "not ready");
  });

  it("raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});

describe("page without a back end", () => {
  it("renders in a plain browser and survives a corrupt settings record", async () => {
    const p = await browser.context.newPage();
    const errors = [];
    p.on("pageerror", (err) => errors.push(String(err)));
    await p.addInitScript((key) => localStorage.setItem(key, "{definitely not json"), STORE_KEY);
    await p.goto(server.url + "#/settings");
    await p.getByRole("combobox", { name: "Resolution" }).waitFor();
    assert.equal(await p.getByRole("combobox", { name: "Resolution" }).inputValue(), "1024x768");
    assert.equal(await p.getByTestId("volume-value").innerText(), "80%");
    await eventually(async () => assert.match(await p.getByTestId("start-hint").innerText(), /^Health check failed: launcher bridge unavailable/));
    assert.equal(await p.getByTestId("start-game").isEnabled(), false);
    await p.getByRole("link", { name: "Tools" }).click();
    await eventually(async () => assert.equal(await p.getByTestId("status-message").innerText(), "Waiting\u2026"));
    assert.equal(await p.getByTestId("status-pill").innerText(), "Starting");
    assert.deepEqual(errors, []);
    await p.close();
  });

  it("holds Save Settings back while a stored volume is out of range", async () => {
    const p = await browser.context.newPage();
    await p.addInitScript(
      (key) => localStorage.setItem(key, JSON.stringify({ state: { settings: { masterVolume: 120 } }, version: 1 })),
      STORE_KEY,
    );
    await p.goto(server.url + "#/settings");
    const save = p.getByRole("button", { name: "Save Settings" });
    await save.waitFor();
    assert.equal(await p.getByTestId("volume-value").innerText(), "120%");
    assert.equal(await save.isEnabled(), false);
    await p.getByRole("slider", { name: "Master Volume" }).fill("50");
    await eventually(async () => assert.equal(await save.isEnabled(), true));
    await p.close();
  });
});
