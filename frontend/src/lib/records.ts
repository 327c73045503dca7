import { LAUNCHER_STATES, STATUS_FIELDS, type GameHealthStatus, type LauncherState, type LogEvent, type Status, type StatusField, type UpdateCheckResult } from "../types";

// Payloads come from another process; a malformed one is dropped (or reported)
// rather than allowed to crash a component that reads it.

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function optString(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

function isLauncherState(v: unknown): v is LauncherState {
  return typeof v === "string" && (LAUNCHER_STATES as readonly string[]).includes(v);
}

function optNumber(v: unknown): number | undefined {
  return typeof v === "number" ? v : undefined;
}

/** A status record, or null when the payload is not one (no state, or a state the launcher does not have). */
export function asStatus(v: unknown): Status | null {
  if (!isObject(v) || !isLauncherState(v.state)) return null;
  const s: Status = { state: v.state };
  const out = s as Record<StatusField, unknown>;
  for (const k of Object.keys(STATUS_FIELDS) as StatusField[]) {
    const kind = STATUS_FIELDS[k];
    const value = v[k];
    if (kind === "flag" ? value === true : typeof value === kind) out[k] = value;
  }
  return s;
}

/** An update check answer; throws when the payload is not one. Absent members read as empty or zero. */
export function asUpdateCheck(v: unknown): UpdateCheckResult {
  if (!isObject(v) || typeof v.available !== "boolean") {
    throw new Error("invalid update check answer from launcher");
  }
  const bytes = optNumber(v.downloadBytes);
  return {
    available: v.available,
    version: optString(v.version) ?? "",
    downloadBytes: bytes !== undefined && Number.isFinite(bytes) && bytes > 0 ? bytes : 0,
    note: optString(v.note) ?? "",
  };
}

/** A health answer; throws when the payload is not one, so callers treat it as a failed check. */
export function asHealth(v: unknown): GameHealthStatus {
  if (!isObject(v) || typeof v.ok !== "boolean") {
    throw new Error("invalid health answer from launcher");
  }
  const h: GameHealthStatus = { ok: v.ok };
  if (typeof v.reason === "string") h.reason = v.reason;
  if (Array.isArray(v.missing)) h.missing = v.missing.filter((m): m is string => typeof m === "string");
  return h;
}

/** A log record, or null when the payload is not one. */
export function asLogEvent(v: unknown): LogEvent | null {
  if (!isObject(v)) return null;
  const { ts, level, scope, msg } = v;
  if (typeof level !== "string" || typeof msg !== "string") return null;
  const e: LogEvent = {
    ts: typeof ts === "number" ? ts : Number.NaN,
    level,
    scope: typeof scope === "string" ? scope : "",
    msg,
  };
  if (typeof v.detail === "string") e.detail = v.detail;
  if (isObject(v.meta)) {
    const meta: Record<string, string> = {};
    for (const [k, val] of Object.entries(v.meta)) meta[k] = typeof val === "string" ? val : JSON.stringify(val);
    e.meta = meta;
  }
  return e;
}
