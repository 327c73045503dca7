import type { Status } from "../types";
import { hasMark, TRANSFER_MARKS, upperState } from "./states";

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

/** "done / total • speed/s • ETA Ns", or null when the total size is not known. */
export function transferLine(status: Status | null | undefined): string | null {
  if (!status || typeof status.bytesTotal !== "number" || !(status.bytesTotal > 0)) return null;
  const eta = typeof status.etaSec === "number" && Number.isFinite(status.etaSec) ? Math.round(status.etaSec) : 0;
  return (
    `${formatBytes(status.bytesDone)} / ${formatBytes(status.bytesTotal)}` +
    ` \u2022 ${formatBytes(status.speedBps)}/s` +
    ` \u2022 ETA ${eta}s`
  );
}

/** Class names of the status pill for a state. */
export function pillClassForState(state: string | null | undefined): string {
  const u = upperState(state);
  if (u.includes("ERROR")) return "vessa-pill vessa-pill-red";
  if (hasMark(u, TRANSFER_MARKS)) return "vessa-pill vessa-pill-gold";
  if (u.includes("READY")) return "vessa-pill vessa-pill-teal";
  return "vessa-pill vessa-pill-neutral";
}
