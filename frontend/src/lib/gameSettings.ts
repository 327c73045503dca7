import type { GameSettings, Settings } from "../types";

/** The game's resolution index for each size the page offers, keyed "WIDTHxHEIGHT". */
export const RESOLUTION_INDEX: Readonly<Record<string, number>> = Object.freeze({
  "640x480": 0,
  "800x600": 1,
  "1024x768": 2,
  "1280x1024": 3,
  "1366x768": 4,
  "1600x900": 5,
  "1920x1024": 6,
});

/** The sizes offered on the Settings page, in display order. */
export const RESOLUTION_OPTIONS: readonly string[] = Object.keys(RESOLUTION_INDEX);

const DEFAULT_RESOLUTION_INDEX = 2;

export function resolutionKey(r: { width: number; height: number }): string {
  return `${r.width}x${r.height}`;
}

/** Index for a size; sizes outside the table fall back to 1024x768's index. */
export function resolutionIndexFor(r: { width: number; height: number }): number {
  const key = resolutionKey(r);
  return Object.prototype.hasOwnProperty.call(RESOLUTION_INDEX, key) ? RESOLUTION_INDEX[key] : DEFAULT_RESOLUTION_INDEX;
}

/** Parses "WIDTHxHEIGHT"; null when the text is not two positive whole numbers. */
export function parseResolution(text: string): { width: number; height: number } | null {
  const m = /^\s*(\d+)\s*x\s*(\d+)\s*$/.exec(text);
  if (!m) return null;
  const width = Number(m[1]);
  const height = Number(m[2]);
  return width > 0 && height > 0 ? { width, height } : null;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** Rounds half up (4.5 → 5), unlike banker's rounding. */
function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** Volume percentage as a whole number 0–100; non-numbers count as 0. */
export function normalizeVolume(v: number): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 0;
  return clamp(roundHalfUp(v), 0, 100);
}

/** The game's volume step 0–9 for a percentage. */
export function toVolumeLevel(v: number): number {
  const pct = normalizeVolume(v);
  return clamp(roundHalfUp((pct * 9) / 100), 0, 9);
}

/** What StartGame receives for the saved settings. */
export function toGameSettings(s: Settings): GameSettings {
  return {
    resolutionIndex: resolutionIndexFor(s.resolution),
    windowMode: s.windowMode,
    volumeLevel: toVolumeLevel(s.masterVolume),
    musicEnabled: s.musicEnabled,
    soundEnabled: s.soundEnabled,
  };
}
