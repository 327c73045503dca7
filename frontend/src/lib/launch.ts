import type { GameHealthStatus, Status } from "../types";
import { BUSY_MARKS, hasMark, upperState } from "./states";
import { waitingText } from "./waiting";

export type Tone = "ok" | "warn" | "bad";

export interface LaunchButton {
  label: string;
  hint: string;
  tone: Tone;
  enabled: boolean;
  /** Tooltip of the button; undefined when it has none. */
  tooltip?: string;
  /** A second line for the full hint shown on hover and focus: the next step, or the reason behind the hint. */
  more?: string;
}

export const OUT_OF_DATE_TEXT = "The game may be out of date";

/** Clamps a percentage to 0–100; anything that is not a finite number is 0. */
export function clampPct(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 0;
  return Math.min(100, Math.max(0, v));
}

/** Whether the state names work in progress. */
export function isBusy(status: Status | null | undefined): boolean {
  return hasMark(upperState(status?.state), BUSY_MARKS);
}

/**
 * Fill of the Download and Apply bars for a status record; null where the bar cannot show a fraction (the
 * back end sends progress -1 while a phase's length is unknown).
 */
export function barsForStatus(status: Status | null | undefined): { downloadPct: number | null; applyPct: number | null } {
  if (!status) return { downloadPct: 0, applyPct: 0 };
  const s = upperState(status.state);
  const p = status.progress === -1 ? null : status.progress === undefined ? 0 : clampPct(status.progress * 100);
  if (s.includes("DOWNLOADING") || s.includes("UPDATING")) return { downloadPct: p, applyPct: 0 };
  // A verify reads before it fetches anything: the second bar is its reading.
  if (s.includes("VERIFYING")) return { downloadPct: 0, applyPct: p };
  if (s.includes("EXTRACT") || s.includes("APPLY") || s.includes("CHECKING")) return { downloadPct: 100, applyPct: p };
  // A paused update has not finished: full bars would say it had.
  if (s === "READY") return status.paused === true ? { downloadPct: 0, applyPct: 0 } : { downloadPct: 100, applyPct: 100 };
  return { downloadPct: 0, applyPct: 0 };
}

function nonEmpty(v: string | undefined): string | undefined {
  const t = v?.trim();
  return t ? t : undefined;
}

/** A health reason without the folder it names: paths belong under Details, not in a cut-off hint. */
export function reasonWords(reason: string | undefined): string {
  return (reason ?? "").replace(/\s*\((?:game dir|path|folder):[^)]*\)?\s*$/i, "").trim();
}

/** "Files missing: Main.dll, Cindral.vld" in the player's words; the executable alternatives read "the game program". */
export function missingWords(missing: readonly string[] | undefined): string | undefined {
  if (!missing || missing.length === 0) return undefined;
  const names = missing.map((m) => (m.startsWith("one of:") ? "the game program" : m));
  return `Files missing: ${names.join(", ")}`;
}

/** Label, hint, tone and enabled state of the Start Game button. */
export function launchButtonFor(
  status: Status | null | undefined,
  health: GameHealthStatus | null | undefined,
  nowMs: number = Date.now(),
): LaunchButton {
  // A game the launcher started is running: a second copy is never offered.
  if (status?.gameRunning === true) {
    return { label: "Running", hint: "The game is running", tone: "ok", enabled: false };
  }
  const installed = health?.ok === true;
  if (!installed && health && nonEmpty(status?.installedVersion)) {
    // Installed once (the records name a version) and damaged since: a repair brings it back.
    return {
      label: "Game needs repair",
      hint: missingWords(health.missing) ?? (reasonWords(health.reason) || "Missing files"),
      tone: "bad",
      enabled: false,
      tooltip: "Game not installed or incomplete",
    };
  }
  if (!installed) {
    return {
      label: "Game not installed",
      hint: reasonWords(health?.reason) || "Missing files",
      tone: "bad",
      enabled: false,
      tooltip: "Game not installed or incomplete",
    };
  }
  const message = typeof status?.message === "string" ? status.message : undefined;
  if (isBusy(status)) {
    const hint = status?.waiting === true ? waitingText(status, nowMs) : (message ?? "Please wait");
    return { label: "Working\u2026", hint, tone: "warn", enabled: false };
  }
  const reason = nonEmpty(status?.reason);
  // The installed game still starts after a failed update or check, or offline.
  if (status?.playable === true) {
    const b: LaunchButton = { label: "Start Game", hint: OUT_OF_DATE_TEXT, tone: "warn", enabled: true };
    if (reason) b.more = reason;
    return b;
  }
  if (status?.state === "READY") {
    if (status.paused === true) return { label: "Start Game", hint: "Update paused", tone: "warn", enabled: true };
    const update = nonEmpty(status.updateVersion);
    if (update) return { label: "Start Game", hint: `Update ${update} available`, tone: "ok", enabled: true };
    return { label: "Start Game", hint: "All checks passed", tone: "ok", enabled: true };
  }
  const b: LaunchButton = { label: "Not ready", hint: reason ?? message ?? "Initializing", tone: "warn", enabled: false };
  const next = nonEmpty(status?.nextStep);
  if (reason && next) b.more = next;
  return b;
}
