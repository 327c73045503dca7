import { describe, expect, it } from "vitest";
import { failureOf, homeNotice, operationControls, speedLimitLabel, updateText } from "../src/lib/operations";
import { retrySecondsLeft, waitingText } from "../src/lib/waiting";
import type { LauncherState, Status } from "../src/types";

// Any name, so the helpers are also tried on names the back end does not send.
const st = (state: string, extra: Partial<Status> = {}): Status => ({ state: state as LauncherState, message: `msg ${state}`, ...extra });

describe("operationControls", () => {
  const cases: Array<[string, Status | null, { pause: boolean; cancel: boolean; resume: boolean; canStart: boolean }]> = [
    ["nothing known yet", null, { pause: false, cancel: false, resume: false, canStart: true }],
    ["ready", st("READY"), { pause: false, cancel: false, resume: false, canStart: true }],
    ["after a failure", st("ERROR"), { pause: false, cancel: false, resume: false, canStart: true }],
    ["checking the game manifest", st("CHECKING_GAME_UPDATE"), { pause: false, cancel: false, resume: false, canStart: false }],
    ["downloading", st("DOWNLOADING_GAME", { progress: 0.3 }), { pause: true, cancel: false, resume: false, canStart: false }],
    ["waiting for the server", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 4 }), { pause: true, cancel: false, resume: false, canStart: false }],
    ["extracting", st("EXTRACTING_GAME", { progress: -1 }), { pause: false, cancel: true, resume: false, canStart: false }],
    ["applying", st("APPLYING_GAME"), { pause: false, cancel: true, resume: false, canStart: false }],
    ["verifying the game files", st("VERIFYING_GAME", { progress: 0.3 }), { pause: true, cancel: false, resume: false, canStart: false }],
    // A paused run is resumed or cancelled; nothing else starts beside it.
    ["paused", st("READY", { message: "Update paused", paused: true }), { pause: false, cancel: false, resume: true, canStart: false }],
    ["paused, and the resume failed", st("ERROR", { reason: "The disk is full", nextStep: "Retry", paused: true }), { pause: false, cancel: false, resume: true, canStart: false }],
    // The launcher's own update holds the update lock too, but it is not the player's to pause.
    ["updating the launcher", st("UPDATING_LAUNCHER"), { pause: false, cancel: false, resume: false, canStart: false }],
    ["checking the launcher", st("CHECKING_MINI_UPDATE"), { pause: false, cancel: false, resume: false, canStart: false }],
  ];
  it.each(cases)("%s", (_name, status, expected) => {
    expect(operationControls(status)).toEqual(expected);
  });
});

describe("failureOf", () => {
  it.each([
    ["nothing known yet", null, null],
    ["ready", st("READY"), null],
    ["a failure's reason is not shown while new work runs", st("DOWNLOADING_GAME", { reason: "The disk is full" }), null],
    [
      "reason, next step and the full error",
      st("ERROR", { reason: "The disk is full", nextStep: "Free 120 MB of disk space and retry", detail: "write base.zip.part: No space left on device" }),
      { reason: "The disk is full", nextStep: "Free 120 MB of disk space and retry", detail: "write base.zip.part: No space left on device", canRetry: true },
    ],
    ["a plain Retry", st("ERROR", { reason: "The download did not match its signature", nextStep: "Retry" }), { reason: "The download did not match its signature", nextStep: "Retry", canRetry: true }],
    ["a next step that is no retry", st("ERROR", { reason: "The game is running", nextStep: "Close the game first" }), { reason: "The game is running", nextStep: "Close the game first", canRetry: false }],
    ["a word that only contains retry", st("ERROR", { reason: "x", nextStep: "Ask the retrying service" }), { reason: "x", nextStep: "Ask the retrying service", canRetry: false }],
    ["an error without a reason falls back to the message", st("ERROR", { message: "Game update failed", detail: "boom" }), { reason: "Game update failed", detail: "boom", canRetry: false }],
    ["a detail equal to the reason is not repeated", st("ERROR", { reason: "boom", detail: "boom" }), { reason: "boom", canRetry: false }],
    ["a reason on a non-error record still counts", st("READY", { reason: "Could not reach the update server", playable: true }), { reason: "Could not reach the update server", canRetry: false }],
  ])("%s", (_name, status, expected) => {
    expect(failureOf(status)).toEqual(expected);
  });
});

describe("waiting countdown", () => {
  it.each([
    ["not waiting", st("DOWNLOADING_GAME", { retryInSec: 5, updatedAt: 0 }), 0, 0, "Waiting for the server\u2026 retrying in 5 s"],
    ["at the stamp", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 5, updatedAt: 1000 }), 1000, 5, "Waiting for the server\u2026 retrying in 5 s"],
    ["a part of a second left counts as a second", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 5, updatedAt: 1000 }), 5100, 1, "Waiting for the server\u2026 retrying in 1 s"],
    ["past the attempt", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 5, updatedAt: 1000 }), 9000, 0, "Waiting for the server\u2026 retrying now"],
    ["a page clock behind the back end's never counts up", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 5, updatedAt: 60_000 }), 1000, 5, "Waiting for the server\u2026 retrying in 5 s"],
    ["no stamp", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 7 }), 123, 7, "Waiting for the server\u2026 retrying in 7 s"],
    ["a stall, no attempt scheduled", st("DOWNLOADING_GAME", { waiting: true }), 0, 0, "Waiting for the server\u2026"],
  ])("%s", (_name, status, now, left, text) => {
    expect(retrySecondsLeft(status, now)).toBe(left);
    if (status.waiting) expect(waitingText(status, now)).toBe(text);
  });
});

describe("updateText and speedLimitLabel", () => {
  it.each([
    [st("READY"), null],
    [st("READY", { updateVersion: "1.3.0", updateBytes: 432_328_704 }), "Update available: 1.3.0 (412.3 MB to download)"],
    // Every pack is already in the cache.
    [st("READY", { updateVersion: "1.3.0" }), "Update available: 1.3.0"],
    [st("READY", { updateVersion: "  " }), null],
  ])("%j", (status, text) => {
    expect(updateText(status)).toBe(text);
  });

  it.each([
    [0, "Off"],
    [undefined, "Off"],
    [-5, "Off"],
    [1048576, "1 MB/s"],
    [10 * 1048576, "10 MB/s"],
    [1572864, "1.5 MB/s"],
    [500_000, "488.3 KB/s"],
  ])("%s → %s", (bps, label) => {
    expect(speedLimitLabel(bps)).toBe(label);
  });
});

describe("homeNotice", () => {
  const healthy = { ok: true };
  const failure = { reason: "Could not reach the update server", nextStep: "Check your internet connection and retry" };
  it.each([
    ["nothing known yet", null, null, { kind: "none" }],
    ["ready with nothing new", st("READY"), healthy, { kind: "none" }],
    ["launcher work is not the game's", st("CHECKING_MINI_UPDATE"), healthy, { kind: "none" }],
    ["downloading", st("DOWNLOADING_GAME", { message: "Downloading packs..." }), healthy, { kind: "working", text: "Downloading packs..." }],
    ["waiting", st("DOWNLOADING_GAME", { waiting: true, retryInSec: 3, updatedAt: 0 }), healthy, { kind: "working", text: "Waiting for the server\u2026 retrying in 3 s" }],
    [
      "a failure wins over a known update",
      st("ERROR", { ...failure, playable: true, updateVersion: "1.3.0" }),
      healthy,
      { kind: "failure", failure: { ...failure, canRetry: true }, playable: true },
    ],
    ["paused wins over a known update", st("READY", { paused: true, updateVersion: "1.3.0" }), healthy, { kind: "paused" }],
    ["an update", st("READY", { updateVersion: "1.3.0", updateBytes: 2048 }), healthy, { kind: "update", text: "Update available: 1.3.0 (2.0 KB to download)", install: false }],
    ["the first install", st("READY", { updateVersion: "1.3.0", updateBytes: 2048 }), { ok: false }, { kind: "update", text: "Update available: 1.3.0 (2.0 KB to download)", install: true }],
    ["a failed check is a quiet note", st("READY", { updateNote: "Could not check for game updates: the server did not answer" }), healthy, { kind: "note", text: "Could not check for game updates: the server did not answer" }],
    ["a known update wins over an old note", st("READY", { updateVersion: "1.3.0", updateNote: "old" }), healthy, { kind: "update", text: "Update available: 1.3.0", install: false }],
    ["verifying", st("VERIFYING_GAME", { message: "Verifying game files..." }), healthy, { kind: "working", text: "Verifying game files..." }],
    [
      "a verify's result, its paths apart",
      st("READY", { message: "Game files verified: 2 damaged or missing files repaired", detail: "data/a.vld\r\n Main.dll \n\n" }),
      healthy,
      { kind: "verified", result: { text: "Game files verified: 2 damaged or missing files repaired", paths: ["data/a.vld", "Main.dll"] } },
    ],
    ["a verify that found everything intact", st("READY", { message: "Game files verified: all 812 files are intact" }), healthy, { kind: "verified", result: { text: "Game files verified: all 812 files are intact", paths: [] } }],
    ["a known update wins over a verify's result", st("READY", { message: "Game files verified: all 812 files are intact", updateVersion: "1.3.0" }), healthy, { kind: "update", text: "Update available: 1.3.0", install: false }],
    // Only the closing record of a verify is its result.
    ["a paused verify has no result yet", st("READY", { message: "Game files verified: all 2 files are intact", paused: true }), healthy, { kind: "paused" }],
    ["a failed verify is a failure", st("ERROR", { message: "Game files verified: x", reason: "The disk could not be read" }), healthy, { kind: "failure", failure: { reason: "The disk could not be read", canRetry: false }, playable: false }],
    ["any other ready record is no result", st("READY", { message: "Game ready", detail: "Main.dll" }), healthy, { kind: "none" }],
  ])("%s", (_name, status, health, expected) => {
    expect(homeNotice(status, health, 0)).toEqual(expected);
  });
});
