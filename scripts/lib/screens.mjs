// Drives the real launcher window under a private X server through WebKitWebDriver (the launcher allows it
// only with --allow-automation) and captures the window with ImageMagick's `import` in each state a player
// meets. scripts/screens.sh builds the programs and publishes the channel, then runs this.
//
// node scripts/lib/screens.mjs CONFIG_JSON   with: out, work, launcher, channelTool, baseUrl, gameKey,
//   channelDir, sourceDir, cert, key, port
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

const cfg = JSON.parse(process.argv[2]);
const install = join(cfg.work, "install");
const runtime = join(cfg.work, "run");
const manifestUrl = `${cfg.baseUrl}/channels/stable/game/game_manifest.json`;
const children = [];
const written = [];

function log(line) {
  process.stderr.write(`screens: ${line}\n`);
}

function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ["ignore", "ignore", "inherit"], ...options });
  children.push(child);
  return child;
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
}

/** Polls `fn` until it returns a truthy value; throws naming `what` after `timeoutMs`. */
async function waitFor(what, fn, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** A private X server; resolves with its DISPLAY. */
function startX() {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(x);
  return new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    x.once("exit", () => reject(new Error("Xvfb ended before it named its display")));
  });
}

// ---- the channel server ----
let server = null;
async function startServer() {
  server = start(cfg.channelTool, ["serve", cfg.channelDir, "--cert", cfg.cert, "--key", cfg.key, "--port", String(cfg.port)], {
    stdio: ["ignore", "ignore", "ignore"],
  });
  await waitFor("the channel server", async () => {
    try {
      execFileSync("curl", ["-s", "-o", "/dev/null", "-f", "--cacert", cfg.ca, manifestUrl]);
      return true;
    } catch {
      return false;
    }
  });
}
async function stopServer() {
  const s = server;
  server = null;
  stop(s);
  await waitFor("the channel server to end", () => s.exitCode !== null || s.signalCode !== null);
}

// ---- WebDriver ----
let driverUrl;
class Session {
  static async open() {
    const body = {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: join(install, "vessa-launcher"), args: ["--allow-automation"] } },
      },
    };
    const r = await (await fetch(`${driverUrl}/session`, { method: "POST", body: JSON.stringify(body) })).json();
    if (!r.value?.sessionId) throw new Error(`no WebDriver session: ${JSON.stringify(r)}`);
    const s = new Session();
    s.id = r.value.sessionId;
    current = s;
    return s;
  }
  async command(path, body) {
    const r = await fetch(`${driverUrl}/session/${this.id}${path}`, { method: "POST", body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${path}: ${JSON.stringify(j)}`);
    return j.value;
  }
  run(script) {
    return this.command("/execute/sync", { script, args: [] });
  }
  /** The back end's answer to a bridge call made from the page; {error} when it rejects. */
  call(name, ...args) {
    return this.command("/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        vessa.call(${JSON.stringify(name)}, ...${JSON.stringify(args)}).then((v) => done({ value: v }), (e) => done({ error: String(e) }));`,
      args: [],
    });
  }
  async status() {
    return (await this.call("GetStatus")).value ?? {};
  }
  text(testId) {
    return this.run(`const e = document.querySelector('[data-testid=${testId}]'); return e ? e.innerText : null;`);
  }
  /** Clicks the first button whose text is `label`; false when there is none. */
  clickButton(label) {
    return this.run(`const b = [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === ${JSON.stringify(label)});
      if (!b || b.disabled) return false; b.click(); return true;`);
  }
  async go(hash) {
    await this.run(`location.hash = ${JSON.stringify(hash)};`);
    await waitFor(`the page ${hash}`, () => this.run(`return location.hash === ${JSON.stringify(hash)} && !!document.querySelector('[data-testid=page]');`));
  }
  async close() {
    await fetch(`${driverUrl}/session/${this.id}`, { method: "DELETE" }).catch(() => undefined);
  }
}

function launcherPids() {
  try {
    return execFileSync("pgrep", ["-f", `^${join(install, "vessa-launcher")}`], { encoding: "utf8" }).split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Ends the running launcher as a session ending ends it, and waits until it is gone. */
async function endLauncher(session) {
  await session.close();
  for (const pid of launcherPids()) process.kill(pid, "SIGTERM");
  await waitFor("the launcher to end", () => launcherPids().length === 0);
}

// ---- capture ----
let display;
async function capture(name) {
  const id = await waitFor("the launcher window", () => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Vessa Launcher$"], { encoding: "utf8", env: { ...process.env, DISPLAY: display } })
        .trim()
        .split("\n")[0];
    } catch {
      return null;
    }
  });
  const file = join(cfg.out, `${name}.png`);
  execFileSync("import", ["-display", display, "-window", id, file]);
  written.push(file);
  log(`captured ${name}.png`);
}

/** Waits until the page shows a state and its words settled, then captures it. */
async function shoot(session, page, state, ready) {
  await session.go(page === "home" ? "#/" : "#/tools");
  await waitFor(`${page}: ${state}`, () => ready(session));
  // Colour transitions of the page (the active link, the pill) have ended, and the next frame is drawn.
  await waitFor(`${page}: transitions to end`, () => session.run("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);"));
  await session.command("/execute/async", { script: "requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));", args: [] });
  await capture(`${page}-${state}`);
}

const pillState = (s) => s.run("const p = document.querySelector('[data-testid=status-pill]'); return p ? p.getAttribute('data-state') : null;");
const barValue = (s) => s.run("const v = document.querySelector('[data-testid=progress-download] [data-testid=value]'); return v ? v.innerText : null;");
const onPage = async (s, words) => String(await s.run("return document.querySelector('[data-testid=page]').innerText;")).includes(words);

async function main() {
  mkdirSync(cfg.out, { recursive: true });
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  display = await startX();
  log(`X server on ${display}`);
  await startServer();
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: join(cfg.work, "config"),
    NO_AT_BRIDGE: "1",
  };
  start("WebKitWebDriver", [`--port=${port}`], { cwd: install, env });
  driverUrl = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${driverUrl}/status`)).ok);

  let s = await Session.open();
  const booted = async (sess) => {
    await waitFor("the launcher page", () => sess.run("return !!document.querySelector('[data-testid=launch-bar]');"));
    await waitFor("the boot to end", async () => (await sess.status()).state === "READY");
  };
  await booted(s);

  // Nothing installed.
  await shoot(s, "home", "nothing-installed", (x) => onPage(x, "Install"));
  await shoot(s, "tools", "nothing-installed", async (x) => (await x.text("status-pill")) === "Not installed");

  // Downloading, held in progress by the speed limit.
  await s.call("SetDownloadSpeedLimit", 192 * 1024);
  await s.go("#/tools");
  if (!(await s.clickButton("Install"))) throw new Error("no Install button on Tools");
  const downloading = async (x) => {
    const st = await x.status();
    return st.state === "DOWNLOADING_GAME" && st.bytesDone > 0;
  };
  await shoot(s, "tools", "downloading", async (x) => (await downloading(x)) && (await pillState(x)) === "DOWNLOADING_GAME");
  await shoot(s, "home", "downloading", async (x) => (await downloading(x)) && (await barValue(x)) !== "0%");

  // Paused.
  await s.go("#/tools");
  if (!(await s.clickButton("Pause"))) throw new Error("no Pause button on Tools");
  const paused = async (x) => (await x.status()).paused === true && (await x.run("return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === 'Resume');"));
  await shoot(s, "tools", "paused", paused);
  await shoot(s, "home", "paused", async (x) => (await x.status()).paused === true);

  // After a restart while paused.
  await endLauncher(s);
  s = await Session.open();
  await booted(s);
  await shoot(s, "home", "paused-after-restart", async (x) => (await x.status()).paused === true && (await onPage(x, "Resume")));
  await shoot(s, "tools", "paused-after-restart", paused);

  // Extracting: the rest of the download at full speed, then the many files of the bulk pack.
  await s.call("SetDownloadSpeedLimit", 0);
  if (!(await s.clickButton("Resume"))) throw new Error("no Resume button on Tools");
  const extracting = async (x) => (await x.status()).state === "EXTRACTING_GAME" && (await pillState(x)) === "EXTRACTING_GAME";
  await waitFor("unpacking", () => extracting(s), 300000);
  await capture("tools-extracting");
  const ready = async (x) => {
    const st = await x.status();
    return st.state === "READY" && !!st.installedVersion;
  };
  await waitFor("the install to end", () => ready(s), 300000);

  // A broken game: a file the health check wants is gone; the next start finds it.
  await endLauncher(s);
  rmSync(join(install, "game", "Main.dll"));
  s = await Session.open();
  await booted(s);
  await shoot(s, "home", "broken-game", (x) => onPage(x, "Repair"));
  await shoot(s, "tools", "broken-game", async (x) => (await x.text("status-pill")) !== null);

  // Home's Repair: with the channel's file indexes it would read the files and fetch only Main.dll, too quick
  // to see; without them it unpacks every pack again, which shows the unpacking state on Home.
  const indexes = join(cfg.channelDir, "channels", "stable", "game", "file_indexes");
  renameSync(indexes, `${indexes}.aside`);
  await s.go("#/");
  if (!(await s.clickButton("Repair"))) throw new Error("no Repair button on Home");
  await waitFor("unpacking during the repair", async () => (await s.status()).state === "EXTRACTING_GAME", 300000);
  await capture("home-extracting");
  await waitFor("the repair to end", () => ready(s), 300000);
  renameSync(`${indexes}.aside`, indexes);

  // Up to date. A check has ended when the launcher's log has one more line saying how it went.
  const checksLogged = () => {
    try {
      return readFileSync(join(install, "data", "logs", "launcher.log"), "utf8").match(/Game update available|No game update|Game update check failed/g)?.length ?? 0;
    } catch {
      return 0;
    }
  };
  const checkNow = async (x) => {
    const before = checksLogged();
    await x.go("#/");
    // Home offers the check unless it already offers an update; the page's own bridge asks then.
    const clicked = await waitFor("Check for updates", () => x.clickButton("Check for updates"), 5000).catch(() => false);
    if (!clicked) await x.call("CheckForGameUpdate");
    await waitFor("the update check", () => checksLogged() > before, 120000);
  };
  await checkNow(s);
  await shoot(s, "home", "up-to-date", (x) => onPage(x, "up to date"));
  await shoot(s, "tools", "up-to-date", async (x) => (await pillState(x)) === "READY");

  // Update available: the channel publishes the next version, with a changed file to download and its notes.
  writeFileSync(join(cfg.sourceDir, "client", "Cindral.vld"), "Cindral game data, version 1.1.0\n");
  const notes = join(cfg.sourceDir, "..", "notes-1.1.0.md");
  writeFileSync(notes, "- Faster loading of the eastern maps\n- Fixed a crash when the window was resized\n");
  execFileSync(cfg.channelTool, ["publish-game", "--key", cfg.gameKey, "--channel", cfg.channelDir, "--base-url", cfg.baseUrl, "--version", "1.1.0", "--notes", notes, ...cfg.packs], {
    cwd: cfg.sourceDir,
    stdio: ["ignore", "ignore", "inherit"],
  });
  await checkNow(s);
  await shoot(s, "home", "update-available", async (x) => (await x.status()).updateNotes !== undefined && (await onPage(x, "1.1.0")) && (await onPage(x, "What's new")));
  await shoot(s, "tools", "update-available", async (x) => (await x.status()).updateVersion === "1.1.0");

  // Offline: the channel does not answer a launcher started afterwards.
  await stopServer();
  await endLauncher(s);
  s = await Session.open();
  await booted(s);
  await checkNow(s);
  const failed = async (x) => /Could not check/.test((await x.status()).updateNote ?? "");
  await shoot(s, "home", "offline", failed);
  await shoot(s, "tools", "offline", failed);

  await endLauncher(s);
}

let code = 0;
let current = null;
try {
  await main();
} catch (err) {
  log(`failed: ${err.message}`);
  if (current) log(`last status: ${JSON.stringify(await current.status().catch(() => null))}`);
  try {
    const lines = readFileSync(join(install, "data", "logs", "launcher.log"), "utf8").trim().split("\n");
    log(`the launcher's log ends:\n${lines.slice(-15).join("\n")}`);
  } catch {
    // No log yet.
  }
  code = 1;
} finally {
  // Launchers the driver started outlive their sessions.
  for (const pid of launcherPids()) process.kill(pid, "SIGTERM");
  for (const c of children.reverse()) stop(c);
}
for (const f of written) console.log(f);
process.exit(code);
