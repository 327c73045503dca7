// A scripted stand-in for the launcher's back end, injected as window.vessa
// before the page's scripts run. The test drives it through window.__vessaTest;
// its state survives reloads of the tab through sessionStorage.
(() => {
  const KEY = "vessa-fake-backend";
  const saved = JSON.parse(sessionStorage.getItem(KEY) || "{}");
  const fake = {
    installed: Boolean(saved.installed),
    failStart: null,
    failOpenFolder: null,
    healthOverride: null,
    status: saved.status || { state: "BOOT", message: "Starting launcher...", updatedAt: Date.now() },
    // Members the back end stamps on every record, like the application does.
    stamps: {},
    updateCheck: { available: false, version: "1.2.3", downloadBytes: 0, note: "" },
    // The steps left of an update that was paused; kept across reloads, as the launcher keeps it on disk.
    paused: saved.paused || null,
    gameFolder: saved.gameFolder || "/home/player/Vessa/game",
    // What ChooseGameFolder's picker answers: a folder, "" for a cancel.
    pickedFolder: "",
    // Free bytes of each drive, by the folder it is mounted at; the game folder's drive is the longest match.
    drives: { "/": 40 * 1024 ** 3 },
    // The files a verify finds damaged or missing.
    damaged: ["data/maps/castle.vld", "Main.dll"],
    // A launcher installed system-wide by the package manager.
    systemInstall: false,
    // "Receive beta updates": the launcher keeps it on disk, so it outlives a reload.
    beta: Boolean(saved.beta),
    failSetBeta: null,
  };
  const listeners = { status: new Set(), log: new Set() };
  const calls = [];
  let pending = null;

  const persist = () =>
    sessionStorage.setItem(KEY, JSON.stringify({ installed: fake.installed, status: fake.status, paused: fake.paused, gameFolder: fake.gameFolder, beta: fake.beta }));

  const health = () =>
    fake.healthOverride ??
    (fake.installed
      ? { ok: true }
      : {
          ok: false,
          reason: "Game installation incomplete (game dir: C:\\Vessa\\game)",
          missing: ["one of: main.exe OR entry.vld", "Cindral.vld", "Main.dll"],
        });

  function emit(event, data) {
    for (const h of [...listeners[event]]) h(JSON.parse(JSON.stringify(data)));
  }

  const STAMPED = ["speedLimitBps", "updateVersion", "updateBytes", "updateNote", "installedVersion", "neededBytes", "freeBytes", "updateNotes"];

  function setStatus(s) {
    const own = { ...s };
    for (const k of STAMPED) delete own[k];
    const stamps = { ...fake.stamps };
    if (fake.installed) stamps.installedVersion = fake.installedVersion ?? "1.2.3";
    if (fake.paused) stamps.paused = true;
    fake.status = { ...own, ...stamps, updatedAt: Date.now() };
    persist();
    emit("status", fake.status);
  }

  /** Free bytes on the drive that holds the game folder. */
  function freeOnGameDrive() {
    const mount = Object.keys(fake.drives)
      .filter((m) => fake.gameFolder === m || fake.gameFolder.startsWith(m.endsWith("/") ? m : `${m}/`))
      .sort((a, b) => b.length - a.length)[0];
    return fake.drives[mount] ?? 0;
  }

  /** Reading every file, then fetching and applying only the damaged ones, then the result. */
  function verifySteps() {
    const read = { state: "VERIFYING_GAME", message: "Verifying game files...", bytesTotal: 83886080 };
    const steps = [
      { state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." },
      { ...read, progress: 0, bytesDone: 0 },
      { ...read, progress: 0.5, bytesDone: 41943040, speedBps: 20971520, etaSec: 2 },
    ];
    const n = fake.damaged.length;
    if (n === 0) return [...steps, { state: "READY", message: "Game files verified: all 812 files are intact" }];
    const fetch = { state: "DOWNLOADING_GAME", message: `Downloading ${n} damaged files...`, bytesTotal: 2097152 };
    return [
      ...steps,
      { ...fetch, progress: 0.5, bytesDone: 1048576, speedBps: 524288, etaSec: 2 },
      { state: "APPLYING_GAME", message: "Applying updates...", progress: 1 },
      { state: "READY", message: `Game files verified: ${n} damaged or missing files repaired`, detail: fake.damaged.join("\n") },
    ];
  }

  function updateSteps(repair) {
    const message = repair ? "Repair mode (full reinstall)..." : "Downloading missing packs...";
    return [
      { state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." },
      { state: "DOWNLOADING_GAME", message, detail: "base.zip (1/1)" },
      {
        state: "DOWNLOADING_GAME",
        message,
        detail: "base.zip",
        progress: 0.256,
        bytesDone: 1048576,
        bytesTotal: 4194304,
        speedBps: 524288,
        etaSec: 6,
      },
      { state: "EXTRACTING_GAME", message: "Extracting packs...", detail: "base.zip", progress: 0.5 },
      { state: "APPLYING_GAME", message: "Applying updates...", detail: "base.zip", progress: 1 },
      { state: "READY", message: "Game ready", gameBuild: "1.2.3" },
    ];
  }

  window.vessa = {
    call(name, ...args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      switch (name) {
        case "GetStatus":
          return Promise.resolve(JSON.parse(JSON.stringify(fake.status)));
        case "CheckGameHealth":
        case "GetGameHealth":
          return Promise.resolve(health());
        case "GetPaths": {
          const root = fake.systemInstall ? "/home/player/.local/share/vessa-launcher" : "/home/player/Vessa";
          const cache = fake.systemInstall ? "/home/player/.cache/vessa-launcher" : `${root}/cache`;
          const game = fake.systemInstall ? `${root}/game` : fake.gameFolder;
          const paths = { root, game, data: `${root}/data`, cache, staging: `${root}/staging`, logs: `${cache}/logs` };
          return Promise.resolve(fake.systemInstall ? { ...paths, systemInstall: true } : paths);
        }
        case "OpenLogFolder":
          return fake.failOpenFolder ? Promise.reject(new Error(fake.failOpenFolder)) : Promise.resolve(null);
        case "StartGame":
          return fake.failStart ? Promise.reject(new Error(fake.failStart)) : Promise.resolve(null);
        case "DownloadGamePacks":
        case "RepairGamePacks":
        case "VerifyGameFiles":
          if (pending) return Promise.reject(new Error("update already running"));
          // A new run replaces a paused one and keeps no bytes of an earlier one.
          fake.paused = null;
          fake.lastDownload = null;
          return new Promise((resolve) => {
            pending = { steps: name === "VerifyGameFiles" ? verifySteps() : updateSteps(name === "RepairGamePacks"), resolve };
          });
        case "CancelGameUpdate": {
          if (!pending) return Promise.reject(new Error("no game update is running"));
          fake.paused = pending.steps;
          const { resolve } = pending;
          pending = null;
          // The paused record carries the bytes the run kept, as the launcher's does.
          const kept = fake.lastDownload ? { bytesDone: fake.lastDownload.bytesDone, bytesTotal: fake.lastDownload.bytesTotal } : {};
          setStatus({ state: "READY", message: "Update paused", ...kept });
          resolve(null);
          return Promise.resolve(null);
        }
        case "ResumeGameUpdate":
          if (!fake.paused) return Promise.reject(new Error("nothing to resume"));
          return new Promise((resolve) => {
            pending = { steps: fake.paused, resolve };
            fake.paused = null;
            persist();
          });
        case "DiscardGameUpdate": {
          if (pending) pending.resolve(null);
          pending = null;
          fake.paused = null;
          fake.lastDownload = null;
          setStatus(fake.installed ? { state: "READY", message: "Update cancelled" } : { state: "READY", message: "Game not installed or incomplete" });
          return Promise.resolve(null);
        }
        case "UninstallGame":
          if (pending) return Promise.reject(new Error("update already running"));
          fake.installed = false;
          fake.paused = null;
          setStatus({ state: "READY", message: "Game uninstalled" });
          return Promise.resolve(null);
        case "GetGameFolder":
          return Promise.resolve(fake.gameFolder);
        case "ChooseGameFolder":
          if (pending || fake.paused) return Promise.reject(new Error("update already running"));
          if (fake.installed) return Promise.reject(new Error("the game is installed; uninstall it before choosing another folder"));
          if (fake.pickedFolder) fake.gameFolder = fake.pickedFolder;
          persist();
          return Promise.resolve(fake.gameFolder);
        case "SetDownloadSpeedLimit": {
          const [bps] = args;
          if (typeof bps !== "number" || bps < 0) return Promise.reject(new Error("invalid speed limit"));
          if (bps > 0) fake.stamps.speedLimitBps = bps;
          else delete fake.stamps.speedLimitBps;
          setStatus(fake.status);
          return Promise.resolve(null);
        }
        case "GetReceiveBetaUpdates":
          return Promise.resolve(fake.beta);
        case "SetReceiveBetaUpdates": {
          const [beta] = args;
          if (typeof beta !== "boolean") return Promise.reject(new Error("argument 1: expected a boolean"));
          if (fake.failSetBeta) return Promise.reject(new Error(fake.failSetBeta));
          fake.beta = beta;
          persist();
          return Promise.resolve(null);
        }
        case "CheckForGameUpdate": {
          const r = fake.updateCheck;
          delete fake.stamps.updateVersion;
          delete fake.stamps.updateBytes;
          delete fake.stamps.updateNote;
          delete fake.stamps.neededBytes;
          delete fake.stamps.freeBytes;
          if (r.available) Object.assign(fake.stamps, { updateVersion: r.version, updateBytes: r.downloadBytes });
          // The room the update needs, and what the game folder's drive has.
          if (r.available && r.neededBytes) Object.assign(fake.stamps, { neededBytes: r.neededBytes, freeBytes: freeOnGameDrive() });
          if (r.note) fake.stamps.updateNote = r.note;
          setStatus(fake.status);
          return Promise.resolve({ ...r });
        }
        default:
          return Promise.reject(new Error(`unknown operation ${name}`));
      }
    },
    on(event, handler) {
      const set = listeners[event];
      if (!set) return () => {};
      set.add(handler);
      return () => set.delete(handler);
    },
  };

  window.__vessaTest = {
    calls,
    emitStatus: setStatus,
    emitLog: (entry) => emit("log", entry),
    setFailStart: (text) => {
      fake.failStart = text;
    },
    setFailOpenFolder: (text) => {
      fake.failOpenFolder = text;
    },
    /** The error SetReceiveBetaUpdates fails with from now on; null for success. */
    setFailSetBeta: (text) => {
      fake.failSetBeta = text;
    },
    setSystemInstall: (on) => {
      fake.systemInstall = on;
    },
    /** What CheckGameHealth answers from now on; null for the installation's own answer. */
    setHealth: (h) => {
      fake.healthOverride = h;
    },
    listenerCount: (event) => listeners[event].size,
    /** What CheckForGameUpdate answers from now on. */
    setUpdateCheck: (r) => {
      fake.updateCheck = r;
    },
    /** Free bytes of each drive, by the folder it is mounted at. */
    setDrives: (d) => {
      fake.drives = d;
    },
    /** The files the next verify finds damaged or missing; none for an intact game. */
    setDamaged: (paths) => {
      fake.damaged = paths;
    },
    /** What the folder picker answers next; "" for a cancel. */
    setPickedFolder: (f) => {
      fake.pickedFolder = f;
    },
    /** Sets the version the install records name (stamped on every record while installed). */
    setInstalledVersion: (v) => {
      fake.installedVersion = v;
    },
    /** Publishes the next record of the running update; the last one completes the call. */
    advance() {
      if (!pending) throw new Error("no update running");
      const step = pending.steps.shift();
      if (pending.steps.length === 0) {
        // The game is now at the version the check had found.
        fake.installed = true;
        for (const k of ["updateVersion", "updateBytes", "updateNote", "neededBytes", "freeBytes"]) delete fake.stamps[k];
      }
      if (step.state === "DOWNLOADING_GAME" && step.bytesTotal) fake.lastDownload = step;
      setStatus(step);
      if (pending.steps.length === 0) {
        const { resolve } = pending;
        pending = null;
        resolve(null);
      }
      return step.state;
    },
  };
})();
