// Browser tests of the built page in Chromium at the launcher's window size,
// with a scripted back end behind window.vessa.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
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
  page = await browser.context.newPage();
  page.on("pageerror", (err) => pageErrors.push(String(err)));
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
    await expectLaunchBar({
      label: "Game not installed",
      hint: "Game installation incomplete (game dir: C:\\Vessa\\game)",
      enabled: false,
      tone: "bad",
      title: "Game not installed or incomplete",
    });
    await page.evaluate(() =>
      window.__vessaTest.emitStatus({ state: "READY", message: "Game not installed or incomplete", detail: "Game installation incomplete" }),
    );
    await expectLaunchBar({ label: "Game not installed", enabled: false, download: "100%", apply: "100%" });
    const heroBox = await page.locator(".vessa-hero").boundingBox();
    assert.equal(Math.round(heroBox.height), 280);
    await expectFitsWindow();
    await page.evaluate((logs) => logs.forEach((l) => window.__vessaTest.emitLog(l)), LOGS);
    await shot("home");
  });

  it("runs a download from the Tools page with the channel's manifest URL", async () => {
    await go("Tools", "#/tools");
    const pill = page.getByTestId("status-pill");
    await eventually(async () => assert.equal(await text(pill), "READY"));
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-teal");
    assert.equal(await text(page.getByTestId("status-message")), "Game not installed or incomplete");
    assert.equal(await text(page.getByTestId("operation-pct")), "0%");

    await page.getByRole("button", { name: "Download", exact: true }).click();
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
    await eventually(async () => assert.equal(await text(pill), "CHECKING_GAME_UPDATE"));
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-neutral");
    await expectLaunchBar({ label: "Game not installed", enabled: false, download: "100%", apply: "0%" });

    await advance();
    assert.equal(await advance(), "DOWNLOADING_GAME");
    await eventually(async () => assert.equal(await text(page.getByTestId("operation-pct")), "26%"));
    assert.equal(await pill.getAttribute("class"), "vessa-pill vessa-pill-gold");
    assert.equal(await text(page.getByTestId("transfer-line")), "1.0 MB / 4.0 MB \u2022 512.0 KB/s \u2022 ETA 6s");
    assert.equal(await text(page.getByTestId("status-message")), "Downloading missing packs...");
    await expectLaunchBar({ download: "26%", apply: "0%", enabled: false });
    await expectFitsWindow();
    await shot("tools");

    assert.equal(await advance(), "EXTRACTING_GAME");
    await expectLaunchBar({ download: "100%", apply: "50%" });
    assert.equal(await page.getByTestId("transfer-line").count(), 0);
    assert.equal(await advance(), "APPLYING_GAME");
    await expectLaunchBar({ download: "100%", apply: "100%" });

    // The closing READY completes the call; the page then re-checks the health.
    const healthCallsBefore = (await callsNamed("CheckGameHealth")).length;
    assert.equal(await advance(), "READY");
    await eventually(async () => assert.ok((await callsNamed("CheckGameHealth")).length > healthCallsBefore));
    await expectLaunchBar({ label: "Start Game", hint: "All checks passed", enabled: true, tone: "ok", title: null });
    assert.equal(await text(page.getByText("Game 1.2.3", { exact: true })), "Game 1.2.3");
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

  it("alerts when the back end refuses to start the game", async () => {
    await page.evaluate(() => window.__vessaTest.setFailStart("failed to start game (main.exe): permission denied"));
    const dialog = new Promise((resolve) => page.once("dialog", async (d) => (resolve(d.message()), d.accept())));
    await page.getByTestId("start-game").click();
    assert.equal(await dialog, "Failed to start game: failed to start game (main.exe): permission denied");
    await page.evaluate(() => window.__vessaTest.setFailStart(null));
  });

  it("edits, discards and saves the settings, which survive a reload", async () => {
    await go("Settings", "#/settings");
    const select = page.getByRole("button", { name: "Resolution" });
    assert.equal(await text(select), "1024x768");
    assert.equal(await text(page.getByTestId("volume-value")), "80%");

    // A change left unsaved is discarded.
    await select.click();
    await page.getByRole("option", { name: "800x600" }).click();
    assert.equal(await text(page.getByTestId("selected-resolution")), "800x600");
    await go("Home", "#/");
    await go("Settings", "#/settings");
    assert.equal(await text(page.getByRole("button", { name: "Resolution" })), "1024x768");

    // The list opens and closes on the button and on a press outside.
    await select.click();
    assert.equal(await page.getByRole("option").count(), 7);
    await expectFitsWindow();
    await shot("settings-open");
    await page.mouse.click(650, 300);
    assert.equal(await page.getByRole("option").count(), 0);
    await select.click();
    await select.click();
    assert.equal(await page.getByRole("option").count(), 0);

    await select.click();
    await page.getByRole("option", { name: "1920x1024" }).click();
    assert.equal(await page.getByRole("option").count(), 0);
    await page.getByRole("slider", { name: "Master Volume" }).fill("37");
    assert.equal(await text(page.getByTestId("volume-value")), "37%");
    await page.getByText("Music", { exact: true }).click();
    await page.getByText("Window Mode", { exact: true }).click();
    await expectFitsWindow();
    await shot("settings");
    await page.getByRole("button", { name: "Save Settings" }).click();
    await eventually(async () => assert.equal(new URL(page.url()).hash, "#/"));

    const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), STORE_KEY));
    assert.deepEqual(stored, {
      state: {
        settings: { resolution: { width: 1920, height: 1024 }, windowMode: false, masterVolume: 37, musicEnabled: false, soundEnabled: true },
      },
      version: 1,
    });

    await page.reload();
    await expectLaunchBar({ label: "Start Game", enabled: true });
    await go("Settings", "#/settings");
    assert.equal(await text(page.getByRole("button", { name: "Resolution" })), "1920x1024");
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

  it("lists, expands and clears the log records", async () => {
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

    await entries.nth(1).click();
    const details = page.getByTestId("log-details");
    assert.equal(await details.count(), 1);
    const shown = await text(details);
    assert.ok(shown.includes("host not allowed: evil.example"));
    assert.ok(shown.includes('"url": "https://evil.example/channels/stable/launcher/latest.json"'));
    assert.ok(!shown.includes("Mini manifest blocked"), "the expanded box does not repeat the message");
    await expectFitsWindow();
    await shot("logs");

    await entries.nth(3).click();
    assert.equal(await details.count(), 1);
    assert.equal(await text(details), "No extra details.");
    await entries.nth(3).click();
    assert.equal(await details.count(), 0);

    await page.getByRole("button", { name: /Clear/ }).click();
    assert.equal(await text(count), "- 0 Items");
    assert.ok(await page.getByText("No logs yet.", { exact: true }).isVisible());
    await page.evaluate((l) => window.__vessaTest.emitLog(l), LOGS[0]);
    await eventually(async () => assert.equal(await text(count), "- 1 Items"));
  });

  it("ends the Tools page's subscription when the page is left", async () => {
    await go("Tools", "#/tools");
    const withTools = await page.evaluate(() => window.__vessaTest.listenerCount("status"));
    await go("Logs", "#/logs");
    const without = await page.evaluate(() => window.__vessaTest.listenerCount("status"));
    assert.equal(withTools - without, 1);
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
    await p.getByRole("button", { name: "Resolution" }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Resolution" }).innerText(), "1024x768");
    assert.equal(await p.getByTestId("volume-value").innerText(), "80%");
    await eventually(async () => assert.match(await p.getByTestId("start-hint").innerText(), /^Health check failed: launcher bridge unavailable/));
    assert.equal(await p.getByTestId("start-game").isEnabled(), false);
    await p.getByRole("link", { name: "Tools" }).click();
    assert.equal(await p.getByTestId("status-message").innerText(), "Waiting\u2026");
    assert.equal(await p.getByTestId("status-pill").innerText(), "BOOT");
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
    assert.equal(await save.isEnabled(), true);
    await p.close();
  });
});
