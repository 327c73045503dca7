import { describe, expect, it } from "vitest";
import { barsForStatus, launchButtonFor, type LaunchButton } from "../src/lib/launch";
import type { GameHealthStatus, LauncherState, Status } from "../src/types";

// Any name, so the helpers are also tried on names the back end does not send.
const st = (state: string, extra: Partial<Status> = {}): Status => ({ state: state as LauncherState, message: `msg ${state}`, ...extra });

describe("barsForStatus", () => {
  it.each([
    ["no status", null, 0, 0],
    ["BOOT", st("BOOT"), 0, 0],
    ["ENSURING_FOLDERS", st("ENSURING_FOLDERS", { progress: 0.5 }), 0, 0],
    ["ERROR", st("ERROR"), 0, 0],
    ["READY", st("READY"), 100, 100],
    ["lower-case ready is upper-cased", st("ready"), 100, 100],
    ["DOWNLOADING_GAME 0.42", st("DOWNLOADING_GAME", { progress: 0.42 }), 42, 0],
    ["UPDATING_LAUNCHER 0.3", st("UPDATING_LAUNCHER", { progress: 0.3 }), 30, 0],
    ["EXTRACTING_GAME 0.5", st("EXTRACTING_GAME", { progress: 0.5 }), 100, 50],
    ["APPLYING_GAME 0.25", st("APPLYING_GAME", { progress: 0.25 }), 100, 25],
    ["VERIFYING_GAME 0.6: reading, nothing fetched yet", st("VERIFYING_GAME", { progress: 0.6 }), 0, 60],
    ["CHECKING_MINI_UPDATE without progress", st("CHECKING_MINI_UPDATE"), 100, 0],
    ["CHECKING_GAME_UPDATE", st("CHECKING_GAME_UPDATE"), 100, 0],
    ["progress above 1 clamps", st("DOWNLOADING_GAME", { progress: 1.7 }), 100, 0],
    ["negative progress clamps", st("DOWNLOADING_GAME", { progress: -0.2 }), 0, 0],
    ["NaN progress is 0", st("APPLYING_GAME", { progress: Number.NaN }), 100, 0],
    ["extraction of unknown length", st("EXTRACTING_GAME", { progress: -1 }), 100, null],
    ["apply of unknown length", st("APPLYING_GAME", { progress: -1 }), 100, null],
    ["download of unknown length", st("DOWNLOADING_GAME", { progress: -1 }), null, 0],
    ["a paused update is not full", st("READY", { message: "Update paused", paused: true }), 0, 0],
  ])("%s", (_name, status, download, apply) => {
    const bars = barsForStatus(status);
    for (const [got, want] of [
      [bars.downloadPct, download],
      [bars.applyPct, apply],
    ] as const) {
      if (want === null) expect(got).toBeNull();
      else expect(got).toBeCloseTo(want, 9);
    }
  });
});

describe("launchButtonFor", () => {
  const healthy: GameHealthStatus = { ok: true };
  const plain: Array<[string, Status | null, GameHealthStatus | null, string, string, string, boolean]> = [
    ["nothing known yet", null, null, "Game not installed", "Missing files", "bad", false],
    ["unhealthy with reason, whatever the state", st("READY"), { ok: false, reason: "Game directory not configured" }, "Game not installed", "Game directory not configured", "bad", false],
    ["unhealthy with empty reason", st("READY"), { ok: false, reason: "" }, "Game not installed", "Missing files", "bad", false],
    ["ready and installed", st("READY", { message: "Game ready" }), healthy, "Start Game", "All checks passed", "ok", true],
    ["downloading", st("DOWNLOADING_GAME", { message: "Downloading missing packs...", progress: 0.42 }), healthy, "Working\u2026", "Downloading missing packs...", "warn", false],
    ["busy without message", { state: "CHECKING_MINI_UPDATE" }, healthy, "Working\u2026", "Please wait", "warn", false],
    ["verifying the game files", st("VERIFYING_GAME", { message: "Verifying game files...", progress: 0.3 }), healthy, "Working\u2026", "Verifying game files...", "warn", false],
    ["error state", st("ERROR", { message: "Game update failed" }), healthy, "Not ready", "Game update failed", "warn", false],
    ["no status yet", null, healthy, "Not ready", "Initializing", "warn", false],
    ["status without message", { state: "BOOT" }, healthy, "Not ready", "Initializing", "warn", false],
    ["lower-case ready is not ready", st("ready", { message: "x" }), healthy, "Not ready", "x", "warn", false],
  ];
  it.each(plain)("%s", (_name, status, health, label, hint, tone, enabled) => {
    const b = launchButtonFor(status, health);
    expect({ label: b.label, hint: b.hint, tone: b.tone, enabled: b.enabled }).toEqual({ label, hint, tone, enabled });
    expect(b.tooltip).toBe(health?.ok ? undefined : "Game not installed or incomplete");
  });

  it("uses the single ellipsis character in Working…", () => {
    expect(launchButtonFor(st("APPLYING_GAME"), healthy).label).toBe("Working\u2026");
    expect(launchButtonFor(st("APPLYING_GAME"), healthy).label).toHaveLength(8);
  });
});

describe("launchButtonFor after failures, pauses and update checks", () => {
  const healthy: GameHealthStatus = { ok: true };
  const failed = { reason: "Could not reach the update server", nextStep: "Check your internet connection and retry", detail: "curl: (7) Failed to connect" };
  const cases: Array<[string, Status, GameHealthStatus, Partial<LaunchButton>]> = [
    [
      "a failed update of a healthy game still starts it",
      st("ERROR", { ...failed, playable: true }),
      healthy,
      { label: "Start Game", hint: "The game may be out of date", tone: "warn", enabled: true, more: failed.reason },
    ],
    [
      "a failed update check while ready still starts it",
      st("READY", { playable: true, updateNote: "Could not check for game updates: the server did not answer" }),
      healthy,
      { label: "Start Game", hint: "The game may be out of date", enabled: true },
    ],
    [
      "a failure that left the game unplayable gives its reason and next step",
      st("ERROR", failed),
      healthy,
      { label: "Not ready", hint: failed.reason, enabled: false, more: failed.nextStep },
    ],
    ["an error without a reason keeps the message", st("ERROR", { message: "Game update failed" }), healthy, { label: "Not ready", hint: "Game update failed" }],
    ["playable never overrides a missing game", st("ERROR", { ...failed, playable: true }), { ok: false, reason: "Game directory not configured" }, { label: "Game not installed", enabled: false }],
    ["playable never overrides running work", st("DOWNLOADING_GAME", { message: "Downloading", playable: true }), healthy, { label: "Working\u2026", enabled: false }],
    ["a paused update", st("READY", { message: "Update paused", paused: true }), healthy, { label: "Start Game", hint: "Update paused", tone: "warn", enabled: true }],
    ["a known update", st("READY", { updateVersion: "1.3.0", updateBytes: 5000 }), healthy, { label: "Start Game", hint: "Update 1.3.0 available", tone: "ok", enabled: true }],
    [
      "waiting between attempts counts down",
      st("DOWNLOADING_GAME", { message: "Waiting for the server\u2026", waiting: true, retryInSec: 8, updatedAt: 10_000 }),
      healthy,
      { label: "Working\u2026", hint: "Waiting for the server\u2026 retrying in 5 s" },
    ],
    [
      "a stalled download without a scheduled attempt",
      st("DOWNLOADING_GAME", { message: "Downloading", waiting: true }),
      healthy,
      { hint: "Waiting for the server\u2026" },
    ],
  ];
  it.each(cases)("%s", (_name, status, health, expected) => {
    // 3.2 s after the record was stamped.
    expect(launchButtonFor(status, health, 13_200)).toMatchObject(expected);
  });
});

describe("a running game", () => {
  it.each([
    ["ready", st("READY", { gameRunning: true })],
    ["while an update check runs", st("CHECKING_MINI_UPDATE", { gameRunning: true })],
  ])("shows Running and holds Start back: %s", (_name, status) => {
    expect(launchButtonFor(status, { ok: true })).toEqual({ label: "Running", hint: "The game is running", tone: "ok", enabled: false });
  });
});
