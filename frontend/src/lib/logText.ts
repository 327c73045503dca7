import type { LogEvent } from "../types";

// What players read on the Logs page. The log file keeps the launcher's own texts; the page puts plain
// words beside the ones that only make sense to its developers.
const PLAIN_WORDS: Readonly<Record<string, string>> = Object.freeze({
  "Fetching mini manifest": "Checking for a launcher update",
  "Mini manifest verified": "Launcher update information checked",
  "Mini manifest download failed": "Could not download the launcher update information",
  "Read mini manifest failed": "Could not read the launcher update information",
  "Mini manifest JSON invalid": "The launcher update information is damaged",
  "Mini manifest key missing": "This launcher has no key to check launcher updates with",
  "Mini manifest signature invalid": "The launcher update information failed its signature check",
  "Mini manifest blocked by allowlist": "Launcher update information from an untrusted address was refused",
  "Game health check failed": "Game files are missing",
  "Game health OK": "Game files are complete",
  "ensurePaths failed in CheckGameHealth": "Could not prepare the launcher's folders",
});

/** The message as players see it: plain words for the launcher's technical texts, others as they are. */
export function plainMessage(msg: string): string {
  return Object.prototype.hasOwnProperty.call(PLAIN_WORDS, msg) ? PLAIN_WORDS[msg] : msg;
}

/** The record as one compact JSON line, members in the log file's order (no page-side additions). */
export function logLine(e: LogEvent): string {
  const out: Record<string, unknown> = { ts: e.ts, level: e.level, scope: e.scope, msg: e.msg };
  if (e.detail) out.detail = e.detail;
  if (e.meta && Object.keys(e.meta).length > 0) out.meta = e.meta;
  return JSON.stringify(out);
}

/** Records as JSON lines, the log file's own form, each line ended. */
export function logLines(entries: readonly LogEvent[]): string {
  return entries.map((e) => logLine(e) + "\n").join("");
}

/** The record's time in the web view's locale; the raw number when it is not a valid date. */
export function timeText(ts: number): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return String(ts);
  try {
    return d.toLocaleString();
  } catch {
    return String(ts);
  }
}
