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
    ["speed limit stored", record({ downloadSpeedLimitBps: 5242880 }), { ...defaults, downloadSpeedLimitBps: 5242880 }],
    ["fractional speed limit rounds to whole bytes", record({ downloadSpeedLimitBps: 1000.6 }), { ...defaults, downloadSpeedLimitBps: 1001 }],
    ["negative speed limit is off", record({ downloadSpeedLimitBps: -1 }), defaults],
    ["speed limit as text is skipped", record({ downloadSpeedLimitBps: "2 MB/s" }), defaults],
  ])("%s", (_name, raw, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = new MemoryStorage(raw);
    const store = createSettingsStore({ storage: () => storage });
    expect(store.getState().settings).toEqual(expected);
    // Loading never writes the record back.
    expect(storage.getItem(SETTINGS_STORAGE_KEY)).toBe(raw ?? null);
  });

  it("takes nothing but the settings from a record", () => {
    const storage = new MemoryStorage(JSON.stringify({ state: { settings: {}, health: { ok: true }, setSettings: "x" }, version: 1 }));
    const store = createSettingsStore({ storage: () => storage });
    expect(Object.keys(store.getState()).sort()).toEqual(["setSettings", "settings"]);
    expect(typeof store.getState().setSettings).toBe("function");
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
