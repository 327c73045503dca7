import type { GameHealthStatus, Status } from "../types";
import { BUSY_MARKS, hasMark, upperState } from "./states";

export type Tone = "ok" | "warn" | "bad";

export interface LaunchButton {
  label: string;
  hint: string;
  tone: Tone;
  enabled: boolean;
  /** Tooltip of the button; undefined when it has none. */
  tooltip?: string;
}

/** Clamps a percentage to 0–100; anything that is not a finite number is 0. */
export function clampPct(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 0;
  return Math.min(100, Math.max(0, v));
}

/** Whether the state names work in progress. */
export function isBusy(status: Status | null | undefined): boolean {
  return hasMark(upperState(status?.state), BUSY_MARKS);
}

/** Fill of the Download and Apply bars for a status record. */
export function barsForStatus(status: Status | null | undefined): { downloadPct: number; applyPct: number } {
  if (!status) return { downloadPct: 0, applyPct: 0 };
  const s = upperState(status.state);
  const p = status.progress === undefined ? 0 : clampPct(status.progress * 100);
  if (s.includes("DOWNLOADING") || s.includes("UPDATING")) return { downloadPct: p, applyPct: 0 };
  if (s.includes("EXTRACT") || s.includes("APPLY") || s.includes("CHECKING")) return { downloadPct: 100, applyPct: p };
  if (s === "READY") return { downloadPct: 100, applyPct: 100 };
  return { downloadPct: 0, applyPct: 0 };
}

/** Label, hint, tone and enabled state of the Start Game button. */
export function launchButtonFor(status: Status | null | undefined, health: GameHealthStatus | null | undefined): LaunchButton {
  // A game the launcher started is running: a second copy is never offered.
  if (status?.gameRunning === true) {
    return { label: "Running", hint: "The game is running", tone: "ok", enabled: false };
  }
  const installed = health?.ok === true;
  if (!installed) {
    return {
      label: "Game not installed",
      hint: health?.reason ? health.reason : "Missing files",
      tone: "bad",
      enabled: false,
      tooltip: "Game not installed or incomplete",
    };
  }
  const message = typeof status?.message === "string" ? status.message : undefined;
  if (isBusy(status)) {
    return { label: "Working\u2026", hint: message ?? "Please wait", tone: "warn", enabled: false };
  }
  if (status?.state === "READY") {
    return { label: "Start Game", hint: "All checks passed", tone: "ok", enabled: true };
  }
  return { label: "Not ready", hint: message ?? "Initializing", tone: "warn", enabled: false };
}
