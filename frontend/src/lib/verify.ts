import type { Status } from "../types";
import { upperState } from "./states";

// How a verify of the game files ended, as its closing record tells it: the back end's message ("Game files
// verified: all 812 files are intact", or "... 3 damaged or missing files repaired") and the paths it mended,
// one per line, in the detail.

/** The end of a verify: the message for the player, and the mended paths for Details. */
export interface VerifyResult {
  text: string;
  paths: string[];
}

const VERIFIED = /^game files verified\b/i;

/** The verify's result when the record closes one; null for any other record (a paused run has none yet). */
export function verifyResult(status: Status | null | undefined): VerifyResult | null {
  if (!status || upperState(status.state) !== "READY" || status.paused === true) return null;
  const text = status.message?.trim() ?? "";
  if (!VERIFIED.test(text)) return null;
  const paths = (status.detail ?? "")
    .split(/\r?\n/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  return { text, paths };
}
