import { afterEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore, DEFAULT_SETTINGS, SETTINGS_STORAGE_KEY, type KeyValueStorage } from "../src/stores/settingsStore";

/** In-memory Web Storage. */
class MemoryStorage implements KeyValueStorage {
  data = new Map<string, string>();
  constructor(initial?: string) {
    if (initial !== undefined) this.data.set(SETTINGS_STORAGE_KEY, initial);
  }
  getItem(k: string) {
    return this.data.has(k) ? this.data.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
  saved(): unknown {
    const raw = this.getItem(SETTINGS_STORAGE_KEY);
    return raw === null ? null : JSON.parse(raw);
  }
}

/** Storage whose every access throws, as when storage is disabled. */
const brokenStorage: KeyValueStorage = {
  getItem() {
    throw new Error("SecurityError");
  },
  setItem() {
    throw new Error("QuotaExceededError");
  },
  removeItem() {
    throw new Error("SecurityError");
  },
};

const defaults = { ...DEFAULT_SETTINGS, resolution: { ...DEFAULT_SETTINGS.resolution } };

function record(settings: unknown, version: unknown = 1) {
  return JSON.stringify({ state: { settings }, version });
}

/** A scripted transport standing in for the back end. */
function stubBridge(handlers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Array<[string, unknown[]]> = [];
  vi.stubGlobal("vessa", {
    async call(name: string, ...args: unknown[]) {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw new Error(`unexpected call ${name}`);
      return h(...args);
    },
    on: () => () => {},
  });
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("loading the saved settings", () => {
  it.each([
    ["no record", undefined, defaults],
    ["version 2 is ignored", record({ masterVolume: 30 }, 2), defaults],
    ["text that is not JSON", "{not json", defaults],
    ["JSON that is not an object", "42", defaults],
    ["only masterVolume stored", record({ masterVolume: 30 }), { ...defaults, masterVolume: 30 }],
    ["resolution taken whole", record({ resolution: { width: 1920, height: 1080 } }), { ...defaults, resolution: { width: 1920, height: 1080 } }],
    ["out-of-range volume kept as stored", record({ masterVolume: 120 }), { ...defaults, masterVolume: 120 }],
    ["nested state", JSON.stringify({ state: { state: { settings: { windowMode: false } } }, version: 1 }), { ...defaults, windowMode: false }],
    ["record without version", JSON.stringify({ state: { settings: { soundEnabled: false } } }), { ...defaults, soundEnabled: false }],
    [
      "members of the wrong type are skipped",
      record({ resolution: "big", masterVolume: "loud", musicEnabled: "yes", soundEnabled: false }),
      { ...defaults, soundEnabled: false },
    ],
    ["settings null", record(null), defaults],
  ])("%s", (_name, raw, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = new MemoryStorage(raw);
    const store = createSettingsStore({ storage: () => storage });
    expect(store.getState().settings).toEqual(expected);
    expect(store.getState().health).toBeNull();
    // Loading never writes the record back.
    expect(storage.getItem(SETTINGS_STORAGE_KEY)).toBe(raw ?? null);
  });

  it("takes nothing but the settings from a record", () => {
    const storage = new MemoryStorage(JSON.stringify({ state: { settings: {}, health: { ok: true }, play: "x" }, version: 1 }));
    const store = createSettingsStore({ storage: () => storage });
    expect(store.getState().health).toBeNull();
    expect(typeof store.getState().play).toBe("function");
  });
});

describe("saving", () => {
  it("rewrites a version-1 record with the settings only after a change", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = new MemoryStorage(record({ masterVolume: 30 }, 2));
    const store = createSettingsStore({ storage: () => storage });
    store.getState().setSettings({ resolution: { width: 1920, height: 1024 }, masterVolume: 37 });
    expect(storage.saved()).toEqual({
      state: { settings: { ...defaults, resolution: { width: 1920, height: 1024 }, masterVolume: 37 } },
      version: 1,
    });
  });

  it("saves after a health result too, without the health", async () => {
    stubBridge({ CheckGameHealth: () => ({ ok: true }) });
    const storage = new MemoryStorage();
    const store = createSettingsStore({ storage: () => storage });
    await store.getState().refreshHealth();
    expect(storage.saved()).toEqual({ state: { settings: defaults }, version: 1 });
  });

  it("overlays a partial change on the current settings", () => {
    const storage = new MemoryStorage(record({ windowMode: false }));
    const store = createSettingsStore({ storage: () => storage });
    store.getState().setSettings({ musicEnabled: false });
    expect(store.getState().settings).toEqual({ ...defaults, windowMode: false, musicEnabled: false });
  });

  it.each([
    ["storage missing", () => undefined],
    ["storage throwing", () => brokenStorage],
  ])("keeps working in memory with %s", (_name, getStorage) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = createSettingsStore({ storage: getStorage });
    expect(store.getState().settings).toEqual(defaults);
    store.getState().setSettings({ masterVolume: 10 });
    expect(store.getState().settings.masterVolume).toBe(10);
  });
});

describe("refreshHealth", () => {
  it("stores the answer", async () => {
    stubBridge({ CheckGameHealth: () => ({ ok: false, reason: "Game not installed" }) });
    const store = createSettingsStore({ storage: () => new MemoryStorage() });
    await store.getState().refreshHealth();
    expect(store.getState().health).toEqual({ ok: false, reason: "Game not installed" });
  });

  it.each([
    ["a rejected call", () => Promise.reject(new Error("boom")), "Health check failed: boom"],
    ["a rejected call with a bare string", () => Promise.reject("bad thing"), "Health check failed: bad thing"],
    ["a malformed answer", () => "ok", "Health check failed: invalid health answer from launcher"],
  ])("turns %s into an unhealthy result", async (_name, answer, reason) => {
    stubBridge({ CheckGameHealth: answer });
    const store = createSettingsStore({ storage: () => new MemoryStorage() });
    await expect(store.getState().refreshHealth()).resolves.toBeUndefined();
    expect(store.getState().health).toEqual({ ok: false, reason });
  });

  it("reports a missing bridge instead of throwing", async () => {
    const store = createSettingsStore({ storage: () => new MemoryStorage() });
    await store.getState().refreshHealth();
    expect(store.getState().health?.ok).toBe(false);
    expect(store.getState().health?.reason).toMatch(/^Health check failed: launcher bridge unavailable/);
  });
});

describe("play", () => {
  it("sends the saved settings to StartGame when the game is healthy", async () => {
    const calls = stubBridge({ CheckGameHealth: () => ({ ok: true }), StartGame: () => null });
    const alert = vi.fn();
    const store = createSettingsStore({ storage: () => new MemoryStorage(), alert });
    await store.getState().play();
    expect(calls).toEqual([
      ["CheckGameHealth", []],
      ["StartGame", [{ resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true, soundEnabled: true }]],
    ]);
    expect(alert).not.toHaveBeenCalled();
    expect(store.getState().health).toEqual({ ok: true });
  });

  it("sends index 2 for a stored size outside the table", async () => {
    const calls = stubBridge({ CheckGameHealth: () => ({ ok: true }), StartGame: () => null });
    const storage = new MemoryStorage(record({ resolution: { width: 1920, height: 1080 }, masterVolume: 120 }));
    const store = createSettingsStore({ storage: () => storage, alert: vi.fn() });
    await store.getState().play();
    expect(calls[1][1][0]).toMatchObject({ resolutionIndex: 2, volumeLevel: 9 });
  });

  it.each([
    [
      "no reason, one missing name",
      { ok: false, missing: ["one of: main.exe OR entry.vld"] },
      "Game not installed\nMissing: one of: main.exe OR entry.vld",
    ],
    ["reason alone", { ok: false, reason: "Game directory not configured" }, "Game directory not configured"],
    [
      "reason and several names",
      { ok: false, reason: "Game installation incomplete (game dir: /g)", missing: ["Cindral.vld", "Main.dll"] },
      "Game installation incomplete (game dir: /g)\nMissing: Cindral.vld, Main.dll",
    ],
    ["empty missing list", { ok: false, reason: "Game not installed", missing: [] }, "Game not installed"],
  ])("alerts and does not start an unhealthy game: %s", async (_name, health, text) => {
    const calls = stubBridge({ CheckGameHealth: () => health, StartGame: () => null });
    const alert = vi.fn();
    const store = createSettingsStore({ storage: () => new MemoryStorage(), alert });
    await store.getState().play();
    expect(alert).toHaveBeenCalledExactlyOnceWith(text);
    expect(calls.map(([n]) => n)).toEqual(["CheckGameHealth"]);
    expect(store.getState().health).toEqual(health);
  });

  it.each([
    ["StartGame rejects", { CheckGameHealth: () => ({ ok: true }), StartGame: () => Promise.reject(new Error("game executable not found in /g (expected: main.exe / entry.vld)")) }, "Failed to start game: game executable not found in /g (expected: main.exe / entry.vld)"],
    ["CheckGameHealth rejects", { CheckGameHealth: () => Promise.reject(new Error("timeout")) }, "Failed to start game: timeout"],
  ])("alerts when %s", async (_name, handlers, text) => {
    stubBridge(handlers);
    const alert = vi.fn();
    const store = createSettingsStore({ storage: () => new MemoryStorage(), alert });
    await expect(store.getState().play()).resolves.toBeUndefined();
    expect(alert).toHaveBeenCalledExactlyOnceWith(text);
  });

  it("ignores a second press while a start is under way", async () => {
    let release!: () => void;
    const calls = stubBridge({
      CheckGameHealth: () => ({ ok: true }),
      StartGame: () => new Promise<null>((r) => (release = () => r(null))),
    });
    const store = createSettingsStore({ storage: () => new MemoryStorage(), alert: vi.fn() });
    const first = store.getState().play();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    const second = store.getState().play();
    release();
    await Promise.all([first, second]);
    expect(calls.filter(([n]) => n === "StartGame")).toHaveLength(1);
    // Once it ends, the button works again.
    const third = store.getState().play();
    await vi.waitFor(() => expect(calls.filter(([n]) => n === "StartGame")).toHaveLength(2));
    release();
    await third;
  });
});
