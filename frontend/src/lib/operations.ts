import type { GameHealthStatus, Status } from "../types";
import { isBusy } from "./launch";
import { gamePhase, upperState } from "./states";
import { verifyResult, type VerifyResult } from "./verify";
import { formatBytes } from "./tools";
import { waitingText } from "./waiting";

/** Which operation controls a status offers. */
export interface OperationControls {
  /** Pause the running download or verify (what it has done is kept). */
  pause: boolean;
  /** Cancel the running extraction or apply at its next safe point. */
  cancel: boolean;
  /** Resume the paused operation. */
  resume: boolean;
  /** Install/Update, Repair and Verify may start: nothing runs, and no paused run waits for Resume or Cancel. */
  canStart: boolean;
}

export function operationControls(status: Status | null | undefined): OperationControls {
  const busy = isBusy(status);
  const phase = gamePhase(status?.state);
  return {
    pause: phase === "downloading" || phase === "verifying",
    cancel: phase === "extracting" || phase === "applying",
    resume: !busy && status?.paused === true,
    canStart: !busy && status?.paused !== true,
  };
}

/** A failure as the player reads it. */
export interface Failure {
  reason: string;
  nextStep?: string;
  /** The full error text, when it says more than the reason. */
  detail?: string;
  /** The next step is to try again, so a Retry button does it. */
  canRetry: boolean;
}

const RETRY = /\bretry\b/i;

/** The failure a status reports; null while work runs or when nothing failed. */
export function failureOf(status: Status | null | undefined): Failure | null {
  if (!status || isBusy(status)) return null;
  const reason = status.reason?.trim() ?? "";
  const isError = upperState(status.state).includes("ERROR");
  if (reason === "" && !isError) return null;
  const message = status.message?.trim() ?? "";
  const f: Failure = { reason: reason || message || "Something went wrong", canRetry: false };
  const next = status.nextStep?.trim() ?? "";
  if (next !== "") {
    f.nextStep = next;
    f.canRetry = RETRY.test(next);
  }
  const detail = status.detail?.trim() ?? "";
  if (detail !== "" && detail !== f.reason) f.detail = detail;
  return f;
}

/** "Update available: 1.3.0 (412.3 MB to download)"; null when no update is known. */
export function updateText(status: Status | null | undefined): string | null {
  const v = status?.updateVersion?.trim();
  if (!v) return null;
  const bytes = status?.updateBytes;
  return typeof bytes === "number" && bytes > 0 ? `Update available: ${v} (${formatBytes(bytes)} to download)` : `Update available: ${v}`;
}

/** What the home page says under the picture, most pressing first. */
export type HomeNotice =
  | { kind: "working"; text: string }
  | { kind: "failure"; failure: Failure; playable: boolean }
  | { kind: "paused" }
  | { kind: "update"; text: string; install: boolean }
  | { kind: "verified"; result: VerifyResult }
  | { kind: "note"; text: string }
  | { kind: "none" };

export function homeNotice(status: Status | null | undefined, health: GameHealthStatus | null | undefined, nowMs: number): HomeNotice {
  if (!status) return { kind: "none" };
  if (gamePhase(status.state) !== null && isBusy(status)) {
    return { kind: "working", text: status.waiting === true ? waitingText(status, nowMs) : (status.message ?? "Working\u2026") };
  }
  const failure = failureOf(status);
  if (failure) return { kind: "failure", failure, playable: status.playable === true };
  if (status.paused === true) return { kind: "paused" };
  const update = updateText(status);
  // Without a healthy game the "update" is the first install.
  if (update) return { kind: "update", text: update, install: health?.ok === false };
  // The answer to the verify the player asked for, until the next record.
  const verified = verifyResult(status);
  if (verified) return { kind: "verified", result: verified };
  const note = status.updateNote?.trim();
  if (note) return { kind: "note", text: note };
  return { kind: "none" };
}

const MIB = 1024 * 1024;

/** The download speed limits offered on the Settings page, bytes per second; 0 is off. */
export const SPEED_LIMIT_OPTIONS: readonly number[] = [0, 1, 2, 5, 10].map((mb) => mb * MIB);

/** "Off", "2 MB/s", or the size with one decimal for a limit that is not a whole number of MB. */
export function speedLimitLabel(bps: number | null | undefined): string {
  if (typeof bps !== "number" || !Number.isFinite(bps) || bps <= 0) return "Off";
  return bps % MIB === 0 ? `${bps / MIB} MB/s` : `${formatBytes(bps)}/s`;
}
