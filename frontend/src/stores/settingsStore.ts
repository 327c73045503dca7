import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";
import type { Settings } from "../types";

export const SETTINGS_STORAGE_KEY = "vessa_launcher_store_v3";
export const SETTINGS_STORAGE_VERSION = 1;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  resolution: Object.freeze({ width: 1024, height: 768 }),
  windowMode: true,
  masterVolume: 80,
  musicEnabled: true,
  soundEnabled: true,
  downloadSpeedLimitBps: 0,
});

export interface SettingsState {
  settings: Settings;
  setSettings: (patch: Partial<Settings>) => void;
}

type PersistedSettings = { settings: Settings };

/** The subset of Web Storage the store needs. */
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function isSize(v: unknown): v is { width: number; height: number } {
  return (
    isObject(v) &&
    typeof v.width === "number" &&
    Number.isFinite(v.width) &&
    typeof v.height === "number" &&
    Number.isFinite(v.height)
  );
}

/**
 * Default settings overlaid with the stored ones, member by member. A member of
 * the wrong type is skipped so that a damaged record cannot break the pages.
 */
export function overlaySettings(stored: unknown): Settings {
  const out: Settings = { ...DEFAULT_SETTINGS, resolution: { ...DEFAULT_SETTINGS.resolution } };
  if (!isObject(stored)) return out;
  if (isSize(stored.resolution)) out.resolution = { width: stored.resolution.width, height: stored.resolution.height };
  if (typeof stored.masterVolume === "number" && Number.isFinite(stored.masterVolume)) out.masterVolume = stored.masterVolume;
  for (const k of ["windowMode", "musicEnabled", "soundEnabled"] as const) {
    if (typeof stored[k] === "boolean") out[k] = stored[k];
  }
  const limit = stored.downloadSpeedLimitBps;
  // The back end takes whole bytes per second; a negative or broken value means no limit.
  if (typeof limit === "number" && Number.isFinite(limit) && limit >= 0) out.downloadSpeedLimitBps = Math.round(limit);
  return out;
}

/** Settings held in a persisted state; an older layout nested the state one level deeper. */
export function settingsFromPersisted(state: unknown): Settings {
  let s = state;
  if (isObject(s) && isObject(s.state)) s = s.state;
  return overlaySettings(isObject(s) ? s.settings : undefined);
}

function defaultStorage(): KeyValueStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    // Access itself throws where storage is disabled.
    return undefined;
  }
}

/**
 * Persist adapter over Web Storage. Unreadable records (bad JSON, another
 * version) load as nothing; storage failures never reach the caller, so the
 * store keeps working in memory.
 */
export function settingsStorage(getStorage: () => KeyValueStorage | undefined): PersistStorage<PersistedSettings> {
  return {
    getItem(name) {
      let raw: string | null;
      try {
        raw = getStorage()?.getItem(name) ?? null;
      } catch {
        return null;
      }
      if (raw === null) return null;
      let parsed: unknown;
      try {
        parsed = JSON.parse(raw);
      } catch {
        console.warn(`ignoring saved settings: "${name}" is not valid JSON`);
        return null;
      }
      if (!isObject(parsed)) return null;
      if (typeof parsed.version === "number" && parsed.version !== SETTINGS_STORAGE_VERSION) {
        console.warn(`ignoring saved settings: unsupported version ${parsed.version}`);
        return null;
      }
      return { state: parsed.state as PersistedSettings, version: SETTINGS_STORAGE_VERSION };
    },
    setItem(name, value: StorageValue<PersistedSettings>) {
      try {
        getStorage()?.setItem(name, JSON.stringify({ state: { settings: value.state.settings }, version: value.version }));
      } catch (err) {
        console.warn("saving settings failed:", err);
      }
    },
    removeItem(name) {
      try {
        getStorage()?.removeItem(name);
      } catch {
        // Nothing to keep consistent: the record is simply left behind.
      }
    },
  };
}

export interface SettingsStoreDeps {
  storage?: () => KeyValueStorage | undefined;
}

/** Builds a settings store; the app uses the one instance below, tests make their own. */
export function createSettingsStore(deps: SettingsStoreDeps = {}) {
  const getStorage = deps.storage ?? defaultStorage;

  return create<SettingsState>()(
    persist(
      (set, get) => ({
        settings: overlaySettings(undefined),

        setSettings(patch) {
          set({ settings: { ...get().settings, ...patch } });
        },
      }),
      {
        name: SETTINGS_STORAGE_KEY,
        version: SETTINGS_STORAGE_VERSION,
        storage: settingsStorage(getStorage),
        partialize: (s) => ({ settings: s.settings }),
        // Only the settings are ever taken from the record.
        merge: (persisted, current) => ({ ...current, settings: settingsFromPersisted(persisted) }),
      },
    ),
  );
}

export const useSettingsStore = createSettingsStore();
