import type { Status } from "../types";

/** Seconds left until the downloader tries again, counted down from when the status was stamped. */
export function retrySecondsLeft(status: Status | null | undefined, nowMs: number): number {
  const total = status?.retryInSec;
  if (status?.waiting !== true || typeof total !== "number" || !(total > 0)) return 0;
  if (typeof status.updatedAt !== "number" || !Number.isFinite(status.updatedAt)) return Math.ceil(total);
  const left = Math.ceil((status.updatedAt + total * 1000 - nowMs) / 1000);
  // A clock that runs behind the back end's must not count up.
  return Math.min(Math.ceil(total), Math.max(0, left));
}

export const WAITING_TEXT = "Waiting for the server\u2026";

/** "Waiting for the server…", with the countdown to the next attempt when one is scheduled. */
export function waitingText(status: Status | null | undefined, nowMs: number): string {
  if (!(typeof status?.retryInSec === "number" && status.retryInSec > 0)) return WAITING_TEXT;
  const left = retrySecondsLeft(status, nowMs);
  return `${WAITING_TEXT} retrying ${left > 0 ? `in ${left} s` : "now"}`;
}
