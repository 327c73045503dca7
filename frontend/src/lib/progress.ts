import type { GameHealthStatus, Status } from "../types";
import { clampPct } from "./launch";
import { upperState } from "./states";
import { formatBytes } from "./tools";
import { waitingText } from "./waiting";

// One picture of the back end's work that every screen draws: the launch bar's two bars, the Tools page's
// bar and figures, and the words on Home. Records arrive one by one and a single record does not say
// everything (an extraction record does not repeat how much of the run was downloaded), so the page keeps a
// little memory of the run and folds each record into it.

/** What the page remembers of the game operation under way. */
export interface RunMemory {
  /** Share of the run's downloads already in, 0–100; null before the first figure. */
  downloadPct: number | null;
  bytesDone: number;
  bytesTotal: number;
}

export const EMPTY_RUN: Readonly<RunMemory> = Object.freeze({ downloadPct: null, bytesDone: 0, bytesTotal: 0 });

/** The step the screens show; never an internal state name. */
export type Phase =
  | "starting"
  | "checkingGame"
  | "checkingLauncher"
  | "verifying"
  | "downloading"
  | "extracting"
  | "applying"
  | "updatingLauncher"
  | "paused"
  | "ready"
  | "notInstalled"
  | "broken"
  | "failed";

export interface ProgressView {
  phase: Phase;
  /** The state in a player's words. */
  words: string;
  /** Fill of the Download bar, 0–100; null while its length is unknown. */
  download: number | null;
  /** Fill of the second bar, 0–100; null while its length is unknown. */
  apply: number | null;
  /** Name of the second bar: the step it measures. */
  applyLabel: "Unpack" | "Apply" | "Verify";
  /** The Tools page's one bar: the step under way (the download while paused, the whole game when ready). */
  operation: number | null;
  operationLabel: string;
  /** Bytes, speed and time left, or the kept bytes while paused; null when there are none to tell. */
  figures: string | null;
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** The record's own fraction as a percentage; null while unknown (-1), 0 when absent. */
function recordPct(s: Status): number | null {
  if (s.progress === -1) return null;
  return s.progress === undefined ? 0 : clampPct(s.progress * 100);
}

function bytesPct(done: number, total: number): number | null {
  return total > 0 ? clampPct((done / total) * 100) : null;
}

/** Folds one record into the memory of the run. */
export function nextRun(run: RunMemory, s: Status | null): RunMemory {
  if (!s) return run;
  const u = upperState(s.state);
  // A new game operation starts from nothing.
  if (u === "CHECKING_GAME_UPDATE") return { ...EMPTY_RUN };
  if (u === "DOWNLOADING_GAME") {
    const total = num(s.bytesTotal);
    const done = num(s.bytesDone);
    // The record's fraction is the run's (by bytes, or by packs where sizes are unknown, when the bytes are
    // the pack's own); the bytes only fill in when it has none.
    const pct = recordPct(s) ?? bytesPct(done, total);
    // The run's figures only grow: a late record must not pull the bar back.
    const keep = run.downloadPct !== null && pct !== null && pct < run.downloadPct && run.bytesTotal === total;
    if (keep) return run;
    return { downloadPct: pct ?? run.downloadPct, bytesDone: total > 0 ? done : run.bytesDone, bytesTotal: total > 0 ? total : run.bytesTotal };
  }
  if (u === "READY" && s.paused === true && num(s.bytesTotal) > 0) {
    return { downloadPct: bytesPct(num(s.bytesDone), num(s.bytesTotal)), bytesDone: num(s.bytesDone), bytesTotal: num(s.bytesTotal) };
  }
  if (u === "READY" && s.paused !== true) return { ...EMPTY_RUN };
  return run;
}

/** Seconds as a player reads a wait: "45 s", "3 min", "1 h 5 min". */
export function formatDuration(sec: number): string {
  const s = Math.max(0, Math.round(sec));
  if (s < 60) return `${s} s`;
  const min = Math.round(s / 60);
  if (min < 60) return `${min} min`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** "1.0 MB of 4.0 MB[ read] • speed/s • time left", or the wait for the server; null without a total. */
function transferFigures(s: Status, nowMs: number, done = ""): string | null {
  const total = num(s.bytesTotal);
  const bytes = total > 0 ? `${formatBytes(num(s.bytesDone))} of ${formatBytes(total)}${done}` : null;
  if (s.waiting === true) return bytes ? `${bytes} \u2022 ${waitingText(s, nowMs)}` : waitingText(s, nowMs);
  if (!bytes) return null;
  const parts = [bytes];
  if (num(s.speedBps) > 0) parts.push(`${formatBytes(s.speedBps)}/s`);
  if (num(s.speedBps) > 0 && num(s.etaSec) > 0) parts.push(`${formatDuration(num(s.etaSec))} left`);
  return parts.join(" \u2022 ");
}

/** What the game's health says when nothing runs. */
type IdlePhase = "starting" | "ready" | "notInstalled" | "broken";

function idlePhase(health: GameHealthStatus | null | undefined, installedVersion: string | undefined): IdlePhase {
  if (!health) return "starting";
  if (health.ok) return "ready";
  // A recorded version means the game was installed and has since lost files: it needs a repair.
  return installedVersion ? "broken" : "notInstalled";
}

const IDLE_WORDS: Record<IdlePhase, string> = {
  starting: "Checking the game",
  ready: "Ready to play",
  notInstalled: "Not installed",
  broken: "Needs repair",
};

/**
 * The one picture of the work for a record, the health and the memory of the run. Bars are full only when
 * the game is healthy and nothing runs; empty when nothing is installed or the game is damaged.
 */
export function progressView(
  s: Status | null | undefined,
  health: GameHealthStatus | null | undefined,
  run: RunMemory = EMPTY_RUN,
  nowMs: number = Date.now(),
): ProgressView {
  const u = upperState(s?.state);
  const idle = idlePhase(health, s?.installedVersion);
  const base = { applyLabel: "Apply" as const, figures: null };
  const healthyBars = idle === "ready" ? 100 : 0;
  if (!s || u === "BOOT" || u === "ENSURING_FOLDERS") {
    return { ...base, phase: "starting", words: "Starting", download: 0, apply: 0, operation: 0, operationLabel: "Starting" };
  }
  if (u.includes("CHECKING_MINI") || (u.includes("CHECKING") && !u.includes("GAME"))) {
    // The launcher's own check does not touch the game: its bars stay as the game is.
    return { ...base, phase: "checkingLauncher", words: "Checking for launcher updates", download: healthyBars, apply: healthyBars, operation: null, operationLabel: "Checking for launcher updates" };
  }
  if (u.includes("CHECKING")) {
    return { ...base, phase: "checkingGame", words: "Checking for updates", download: 0, apply: 0, operation: null, operationLabel: "Checking for updates" };
  }
  if (u.includes("UPDATING")) {
    const p = recordPct(s);
    return { ...base, phase: "updatingLauncher", words: "Updating the launcher", download: p, apply: 0, operation: p, operationLabel: "Downloading the launcher", figures: transferFigures(s, nowMs) };
  }
  if (u.includes("VERIFYING")) {
    // Reading the installed files: its own bar; the Download bar holds what the run has fetched (nothing yet).
    const p = s.progress === undefined ? (bytesPct(num(s.bytesDone), num(s.bytesTotal)) ?? 0) : recordPct(s);
    const figures = transferFigures(s, nowMs, " read");
    return { phase: "verifying", words: "Verifying files", download: run.downloadPct ?? 0, apply: p, applyLabel: "Verify", operation: p, operationLabel: "Verifying files", figures };
  }
  if (u.includes("DOWNLOADING")) {
    const r = nextRun(run, s);
    return { ...base, phase: "downloading", words: "Downloading", download: r.downloadPct ?? recordPct(s), apply: 0, operation: r.downloadPct ?? recordPct(s), operationLabel: "Downloading", figures: transferFigures(s, nowMs) };
  }
  if (u.includes("EXTRACT") || u.includes("APPLY")) {
    const extracting = u.includes("EXTRACT");
    const p = recordPct(s);
    const total = num(s.bytesTotal);
    const what = extracting ? "Unpacking" : "Installing files";
    return {
      phase: extracting ? "extracting" : "applying",
      words: what,
      // What the run has downloaded so far; the next pack may still be on its way.
      download: run.downloadPct ?? 100,
      apply: p,
      applyLabel: extracting ? "Unpack" : "Apply",
      operation: p,
      operationLabel: what,
      figures: total > 0 ? `${formatBytes(num(s.bytesDone))} of ${formatBytes(total)}` : null,
    };
  }
  if (u.includes("ERROR")) {
    return { ...base, phase: "failed", words: "Failed", download: 0, apply: 0, operation: 0, operationLabel: "Stopped" };
  }
  if (s.paused === true) {
    const r = nextRun(run, s);
    const kept = r.bytesTotal > 0 ? `${formatBytes(r.bytesDone)} of ${formatBytes(r.bytesTotal)} downloaded` : null;
    const pct = r.downloadPct ?? 0;
    return { ...base, phase: "paused", words: "Paused", download: pct, apply: 0, operation: pct, operationLabel: "Paused", figures: kept };
  }
  return { ...base, phase: idle, words: IDLE_WORDS[idle], download: healthyBars, apply: healthyBars, operation: healthyBars, operationLabel: IDLE_WORDS[idle] };
}
