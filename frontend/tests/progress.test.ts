import { describe, expect, it } from "vitest";
import { EMPTY_RUN, formatDuration, nextRun, progressView, type ProgressView, type RunMemory } from "../src/lib/progress";
import type { GameHealthStatus, Status } from "../src/types";

const KB = 1024;
const MB = 1024 * 1024;
const healthy: GameHealthStatus = { ok: true };
const missing: GameHealthStatus = { ok: false, reason: "Game installation incomplete", missing: ["Main.dll"] };

type Shown = Pick<ProgressView, "words" | "download" | "apply" | "applyLabel" | "operation" | "figures">;
/** One record as it arrives, the health known then, and what every screen must show after it. */
type Step = [record: Status, health: GameHealthStatus | null, shown: Partial<Shown>];

/** Folds the records in order, as the status store does, and checks each screen after each one. */
function play(steps: Step[], start: RunMemory = EMPTY_RUN) {
  let run = start;
  steps.forEach(([record, health, want], i) => {
    run = nextRun(run, record);
    const v = progressView(record, health, run, 0);
    const got: Partial<Shown> = {};
    for (const k of Object.keys(want) as Array<keyof Shown>) (got as Record<string, unknown>)[k] = v[k];
    expect(got, `step ${i + 1}: ${record.state} ${record.message ?? ""}`).toEqual(want);
    // No screen ever shows a full bar above a smaller figure or the other way round.
    if (v.phase === "ready") expect([v.download, v.apply, v.operation]).toEqual([100, 100, 100]);
    if (v.phase === "notInstalled" || v.phase === "broken") expect([v.download, v.apply, v.operation]).toEqual([0, 0, 0]);
  });
  return run;
}

const dl = (done: number, total: number, extra: Partial<Status> = {}): Status => ({
  state: "DOWNLOADING_GAME",
  message: "Downloading missing packs...",
  progress: done / total,
  bytesDone: done,
  bytesTotal: total,
  ...extra,
});

describe("one progress picture for every screen, record by record", () => {
  const total = 1.1 * MB;
  const kept = 736 * KB;

  it("a first install, paused and resumed after a restart", () => {
    const afterPause = play([
      [{ state: "READY", message: "Game not installed or incomplete" }, { ok: false, reason: "Game installation incomplete" }, { words: "Not installed", download: 0, apply: 0, operation: 0, figures: null }],
      [{ state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." }, { ok: false }, { words: "Checking for updates", download: 0, apply: 0, operation: null }],
      [dl(0, total), { ok: false }, { words: "Downloading", download: 0, apply: 0, figures: "0 B of 1.1 MB" }],
      [dl(kept, total, { speedBps: 100 * KB, etaSec: 4 }), { ok: false }, { download: (kept / total) * 100, operation: (kept / total) * 100, figures: "736.0 KB of 1.1 MB \u2022 100.0 KB/s \u2022 4 s left" }],
      // Pause keeps what was downloaded: the bar stays where it was.
      [{ state: "READY", message: "Update paused", paused: true, bytesDone: kept, bytesTotal: total }, { ok: false }, { words: "Paused", download: (kept / total) * 100, apply: 0, figures: "736.0 KB of 1.1 MB downloaded" }],
    ]);
    expect(afterPause.bytesDone).toBe(kept);
    // A restart forgets the page's memory; the back end's paused record carries the kept bytes itself.
    play([[{ state: "READY", message: "Update paused", paused: true, bytesDone: kept, bytesTotal: total }, { ok: false }, { words: "Paused", download: (kept / total) * 100, figures: "736.0 KB of 1.1 MB downloaded" }]]);
  });

  it("an update of several packs: the Download bar never falls back while a pack unpacks", () => {
    play(
      [
        [{ state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." }, healthy, { download: 0, apply: 0 }],
        [dl(0, 10 * MB), healthy, { download: 0 }],
        [dl(5 * MB, 10 * MB), healthy, { download: 50, apply: 0, applyLabel: "Apply" }],
        [{ state: "EXTRACTING_GAME", message: "Extracting packs...", progress: -1 }, healthy, { words: "Unpacking", download: 50, apply: null, applyLabel: "Unpack", operation: null }],
        [{ state: "EXTRACTING_GAME", message: "Extracting packs...", progress: 0.5, bytesDone: 3 * MB, bytesTotal: 6 * MB }, healthy, { download: 50, apply: 50, applyLabel: "Unpack", figures: "3.0 MB of 6.0 MB" }],
        [{ state: "APPLYING_GAME", message: "Applying updates...", progress: 1 }, healthy, { words: "Installing files", download: 50, apply: 100, applyLabel: "Apply" }],
        // The second pack was fetched meanwhile; its first record starts where the run stands.
        [dl(8 * MB, 10 * MB), healthy, { download: 80, apply: 0 }],
        // A late report of fewer bytes does not pull the bar back.
        [dl(7 * MB, 10 * MB), healthy, { download: 80 }],
        [{ state: "EXTRACTING_GAME", message: "Extracting packs...", progress: 0.25 }, healthy, { download: 80, apply: 25 }],
        [dl(10 * MB, 10 * MB), healthy, { download: 100 }],
        [{ state: "APPLYING_GAME", message: "Applying updates...", progress: 1 }, healthy, { download: 100, apply: 100 }],
        // The end: every figure agrees.
        [{ state: "READY", message: "Game ready", gameBuild: "1.2.0" }, healthy, { words: "Ready to play", download: 100, apply: 100, operation: 100, figures: null }],
      ],
    );
  });

  it("a damaged game shows empty bars and asks for a repair; a launcher check leaves the bars as the game is", () => {
    play([
      [{ state: "READY", message: "Ready", installedVersion: "1.0.0" }, missing, { words: "Needs repair", download: 0, apply: 0 }],
      [{ state: "CHECKING_MINI_UPDATE", message: "Checking launcher update..." }, missing, { download: 0, apply: 0 }],
      [{ state: "CHECKING_MINI_UPDATE", message: "Checking launcher update..." }, healthy, { download: 100, apply: 100 }],
      [{ state: "READY", message: "Ready" }, null, { words: "Checking the game", download: 0, apply: 0 }],
      [{ state: "ERROR", message: "Game update failed" }, healthy, { words: "Failed", download: 0, apply: 0, operation: 0 }],
      [{ state: "UPDATING_LAUNCHER", message: "Downloading launcher...", progress: 0.3 }, healthy, { words: "Updating the launcher", download: 30, apply: 0 }],
      [{ state: "BOOT", message: "Starting launcher..." }, null, { words: "Starting", download: 0, apply: 0 }],
    ]);
  });

  it("a verify: reading every file on its own bar, then fetching only the damaged ones, then the end", () => {
    const read = (done: number, extra: Partial<Status> = {}): Status => ({ state: "VERIFYING_GAME", message: "Verifying game files...", progress: done / (80 * MB), bytesDone: done, bytesTotal: 80 * MB, ...extra });
    play([
      [{ state: "READY", message: "Ready", installedVersion: "1.2.0" }, healthy, { words: "Ready to play", download: 100, apply: 100 }],
      // Reading starts from nothing: no full bar is left over from the healthy game.
      [{ state: "CHECKING_GAME_UPDATE", message: "Checking game updates..." }, healthy, { download: 0, apply: 0, operation: null }],
      [read(0), healthy, { words: "Verifying files", download: 0, apply: 0, applyLabel: "Verify", operation: 0, figures: "0 B of 80.0 MB read" }],
      [read(20 * MB, { speedBps: 40 * MB, etaSec: 90 }), healthy, { download: 0, apply: 25, applyLabel: "Verify", operation: 25, figures: "20.0 MB of 80.0 MB read \u2022 40.0 MB/s \u2022 2 min left" }],
      // A record without a fraction is read by its bytes.
      [read(40 * MB, { progress: undefined }), healthy, { apply: 50, operation: 50 }],
      [read(80 * MB), healthy, { apply: 100 }],
      // Two damaged files are fetched like an update: the Download bar, then the Apply bar.
      [dl(0, 2 * MB), healthy, { words: "Downloading", download: 0, apply: 0, applyLabel: "Apply", figures: "0 B of 2.0 MB" }],
      [dl(2 * MB, 2 * MB), healthy, { download: 100 }],
      [{ state: "APPLYING_GAME", message: "Applying updates...", progress: 1 }, healthy, { words: "Installing files", download: 100, apply: 100 }],
      [{ state: "READY", message: "Game files verified: 2 damaged or missing files repaired", detail: "data/a.vld\nMain.dll" }, healthy, { words: "Ready to play", figures: null }],
    ]);
  });

  it("a verify paused while reading keeps no download, and its length unknown reads as such", () => {
    play([
      [{ state: "VERIFYING_GAME", message: "Verifying game files...", progress: -1 }, healthy, { words: "Verifying files", apply: null, operation: null, figures: null }],
      [{ state: "READY", message: "Update paused", paused: true }, healthy, { words: "Paused", download: 0, apply: 0, operation: 0, figures: null }],
    ]);
  });

  it("waits for the server in words, with the bytes kept", () => {
    play([[dl(2 * MB, 4 * MB, { waiting: true }), healthy, { download: 50, figures: "2.0 MB of 4.0 MB \u2022 Waiting for the server\u2026" }]]);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0 s"],
    [59.4, "59 s"],
    [90, "2 min"],
    [3600, "1 h"],
    [3900, "1 h 5 min"],
  ])("%s s reads %s", (sec, text) => expect(formatDuration(sec)).toBe(text));
});
