import type { Status } from "../types";
import { gamePhase, hasMark, TRANSFER_MARKS, upperState } from "./states";
import { waitingText } from "./waiting";

const UNITS = ["B", "KB", "MB", "GB"] as const;

/** Human-readable byte count: whole bytes, otherwise one decimal with halves rounded up. */
export function formatBytes(n: number | null | undefined): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "0 B";
  let v = n;
  let unit = 0;
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.floor(v + 0.5)} B`;
  // Dividing a whole byte count by powers of 1024 is exact in binary floating
  // point, and toFixed picks the larger neighbour on an exact tie: halves go up.
  return `${v.toFixed(1)} ${UNITS[unit]}`;
}

/** Progress of the current operation as a whole percentage 0–100. */
export function progressPercent(status: Status | null | undefined): number {
  const p = status?.progress;
  if (typeof p !== "number" || !Number.isFinite(p)) return 0;
  return Math.round(Math.min(1, Math.max(0, p)) * 100);
}

/**
 * The figures under the progress bar, or null when there are none. Downloading: "done / total • speed/s •
 * ETA Ns"; while the downloader waits, the wait and its countdown take the place of speed and ETA; while
 * extracting or applying, the byte counts alone, since a speed there would be stale.
 */
export function transferLine(status: Status | null | undefined, nowMs: number = Date.now()): string | null {
  if (!status) return null;
  const hasTotal = typeof status.bytesTotal === "number" && status.bytesTotal > 0;
  const bytes = hasTotal ? `${formatBytes(status.bytesDone)} / ${formatBytes(status.bytesTotal)}` : null;
  if (status.waiting === true) return bytes ? `${bytes} \u2022 ${waitingText(status, nowMs)}` : waitingText(status, nowMs);
  if (!bytes) return null;
  const phase = gamePhase(status.state);
  if (phase === "extracting" || phase === "applying") return bytes;
  const eta = typeof status.etaSec === "number" && Number.isFinite(status.etaSec) ? Math.round(status.etaSec) : 0;
  return `${bytes} \u2022 ${formatBytes(status.speedBps)}/s \u2022 ETA ${eta}s`;
}

/** Whether the bar cannot show a fraction: the back end sends -1 while a phase's length is unknown. */
export function isIndeterminate(status: Status | null | undefined): boolean {
  return status?.progress === -1;
}

/** Class names of the status pill for a state. */
export function pillClassForState(state: string | null | undefined): string {
  const u = upperState(state);
  if (u.includes("ERROR")) return "vessa-pill vessa-pill-red";
  if (hasMark(u, TRANSFER_MARKS)) return "vessa-pill vessa-pill-gold";
  if (u.includes("READY")) return "vessa-pill vessa-pill-teal";
  return "vessa-pill vessa-pill-neutral";
}
