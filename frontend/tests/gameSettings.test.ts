import { describe, expect, it } from "vitest";
import { RESOLUTION_INDEX, RESOLUTION_OPTIONS, parseResolution, resolutionIndexFor, toGameSettings, toVolumeLevel } from "../src/lib/gameSettings";

describe("toVolumeLevel", () => {
  // Edges of every level, rounding half up, and clamping outside 0–100.
  it.each([
    [0, 0], [5, 0], [6, 1], [16, 1], [17, 2], [27, 2], [28, 3], [38, 3], [39, 4], [49, 4],
    [50, 5], [61, 5], [62, 6], [72, 6], [73, 7], [80, 7], [83, 7], [84, 8], [94, 8], [95, 9], [100, 9],
    [37, 3], [5.5, 1], [5.4, 0], [-20, 0], [120, 9], [Number.NaN, 0], [Number.POSITIVE_INFINITY, 0],
  ])("%s%% → level %i", (pct, level) => {
    expect(toVolumeLevel(pct)).toBe(level);
  });
});

describe("resolutions", () => {
  it("offers the seven sizes in index order", () => {
    expect(RESOLUTION_OPTIONS).toEqual(["640x480", "800x600", "1024x768", "1280x1024", "1366x768", "1600x900", "1920x1024"]);
    expect(RESOLUTION_OPTIONS.map((k) => RESOLUTION_INDEX[k])).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it.each([
    [{ width: 640, height: 480 }, 0],
    [{ width: 1920, height: 1024 }, 6],
    [{ width: 1920, height: 1080 }, 2],
    [{ width: 0, height: 0 }, 2],
  ])("%j → %i", (r, idx) => {
    expect(resolutionIndexFor(r)).toBe(idx);
  });

  it("does not treat object keys as sizes", () => {
    expect(resolutionIndexFor({ width: "constructor" as unknown as number, height: "" as unknown as number })).toBe(2);
  });

  it.each([
    ["1920x1024", { width: 1920, height: 1024 }],
    ["640x480", { width: 640, height: 480 }],
    ["1920", null],
    ["axb", null],
    ["0x480", null],
  ])("parses %s", (text, r) => {
    expect(parseResolution(text)).toEqual(r);
  });
});

describe("toGameSettings", () => {
  it("maps the defaults to index 2 and level 7", () => {
    expect(
      toGameSettings({ resolution: { width: 1024, height: 768 }, windowMode: true, masterVolume: 80, musicEnabled: true, soundEnabled: true, downloadSpeedLimitBps: 0 }),
    ).toEqual({ resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true, soundEnabled: true });
  });

  it("passes the toggles through unchanged and keeps the launcher's own speed limit out of the game", () => {
    expect(
      toGameSettings({
        resolution: { width: 1920, height: 1024 },
        windowMode: false,
        masterVolume: 37,
        musicEnabled: false,
        soundEnabled: true,
        downloadSpeedLimitBps: 2097152,
      }),
    ).toEqual({ resolutionIndex: 6, windowMode: false, volumeLevel: 3, musicEnabled: false, soundEnabled: true });
  });
});
