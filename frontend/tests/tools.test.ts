import { describe, expect, it } from "vitest";
import { channelBaseUrl } from "../src/config";
import { formatBytes, pillClassForState, progressPercent, transferLine } from "../src/lib/tools";
import type { Status } from "../src/types";

describe("formatBytes", () => {
  it.each([
    [undefined, "0 B"],
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1, "1 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"], // 1.25 rounds half up
    [1536, "1.5 KB"],
    [1075, "1.0 KB"], // 1.0498…
    [1076, "1.1 KB"], // 1.0508…
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [524288, "512.0 KB"],
    [1024 ** 3, "1.0 GB"],
    [2.75 * 1024 ** 3, "2.8 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%s → %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("transferLine and progressPercent", () => {
  it("reads the download figures with bullets and ETA", () => {
    const s: Status = { state: "DOWNLOADING_GAME", progress: 0.256, bytesDone: 1048576, bytesTotal: 4194304, speedBps: 524288, etaSec: 6 };
    expect(transferLine(s)).toBe("1.0 MB / 4.0 MB \u2022 512.0 KB/s \u2022 ETA 6s");
    expect(progressPercent(s)).toBe(26);
  });

  it.each<[string, Status | null, string | null]>([
    ["no status", null, null],
    ["no total", { state: "DOWNLOADING_GAME", bytesDone: 10 }, null],
    ["unknown total (-1)", { state: "DOWNLOADING_GAME", bytesTotal: -1 }, null],
    ["absent speed and eta", { state: "DOWNLOADING_GAME", bytesTotal: 2048 }, "0 B / 2.0 KB \u2022 0 B/s \u2022 ETA 0s"],
    [
      "waiting between attempts: the countdown replaces speed and ETA",
      { state: "DOWNLOADING_GAME", bytesDone: 1024, bytesTotal: 2048, speedBps: 999, etaSec: 4, waiting: true, retryInSec: 10, updatedAt: 50_000 },
      "1.0 KB / 2.0 KB \u2022 Waiting for the server\u2026 retrying in 8 s",
    ],
    ["stalled before the size is known", { state: "DOWNLOADING_GAME", waiting: true }, "Waiting for the server\u2026"],
    ["extracting shows no speed", { state: "EXTRACTING_GAME", progress: 0.5, bytesDone: 1024, bytesTotal: 4096, speedBps: 512, etaSec: 3 }, "1.0 KB / 4.0 KB"],
    ["applying shows no speed", { state: "APPLYING_GAME", progress: -1, bytesDone: 1024, bytesTotal: 4096 }, "1.0 KB / 4.0 KB"],
  ])("%s", (_n, status, line) => {
    // 2.5 s after the records' stamp.
    expect(transferLine(status, 52_500)).toBe(line);
  });

  it.each<[Status | null, number]>([
    [null, 0],
    [{ state: "READY" }, 0],
    [{ state: "EXTRACTING_GAME", progress: 1.4 }, 100],
    [{ state: "EXTRACTING_GAME", progress: -0.3 }, 0],
    [{ state: "EXTRACTING_GAME", progress: 0.005 }, 1],
  ])("progress of %j is %i%%", (status, pct) => {
    expect(progressPercent(status)).toBe(pct);
  });
});

describe("pillClassForState", () => {
  it.each([
    ["ERROR", "red"],
    ["DOWNLOADING_GAME", "gold"],
    ["EXTRACTING_GAME", "gold"],
    ["APPLYING_GAME", "gold"],
    ["VERIFYING_GAME", "gold"],
    ["UPDATING_LAUNCHER", "gold"],
    ["READY", "teal"],
    ["ready", "teal"],
    ["BOOT", "neutral"],
    ["ENSURING_FOLDERS", "neutral"],
    ["CHECKING_GAME_UPDATE", "neutral"],
    ["CHECKING_MINI_UPDATE", "neutral"],
    [undefined, "neutral"],
  ])("%s → %s", (state, variant) => {
    expect(pillClassForState(state)).toBe(`vessa-pill vessa-pill-${variant}`);
  });
});

describe("channelBaseUrl", () => {
  it.each([
    [undefined, "https://localhost:8443"],
    ["", "https://localhost:8443"],
    ["  ", "https://localhost:8443"],
    ["https://updates.example.test", "https://updates.example.test"],
    ["https://updates.example.test//", "https://updates.example.test"],
  ])("%j → %s", (raw, url) => {
    expect(channelBaseUrl(raw)).toBe(url);
  });
});
