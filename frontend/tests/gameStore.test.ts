import { afterEach, describe, expect, it, vi } from "vitest";
import { createGameStore } from "../src/stores/gameStore";
import { DEFAULT_SETTINGS } from "../src/stores/settingsStore";
import type { Settings } from "../src/types";

const defaults: Settings = { ...DEFAULT_SETTINGS, resolution: { ...DEFAULT_SETTINGS.resolution } };

/** A scripted transport standing in for the back end. */
function stubBridge(handlers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Array<[string, unknown[]]> = [];
  vi.stubGlobal("vessa", {
    async call(name: string, ...args: unknown[]) {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw new Error(`unexpected call ${name}`);
      return h(...args);
    },
    on: () => () => {},
  });
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("refreshHealth", () => {
  it("stores the answer", async () => {
    stubBridge({ CheckGameHealth: () => ({ ok: false, reason: "Game not installed" }) });
    const store = createGameStore({ settings: () => defaults });
    await store.getState().refreshHealth();
    expect(store.getState().health).toEqual({ ok: false, reason: "Game not installed" });
  });

  it.each([
    ["a rejected call", () => Promise.reject(new Error("boom")), "Health check failed: boom"],
    ["a rejected call with a bare string", () => Promise.reject("bad thing"), "Health check failed: bad thing"],
    ["a malformed answer", () => "ok", "Health check failed: invalid health answer from launcher"],
  ])("turns %s into an unhealthy result", async (_name, answer, reason) => {
    stubBridge({ CheckGameHealth: answer });
    const store = createGameStore({ settings: () => defaults });
    await expect(store.getState().refreshHealth()).resolves.toBeUndefined();
    expect(store.getState().health).toEqual({ ok: false, reason });
  });

  it("reports a missing bridge instead of throwing", async () => {
    const store = createGameStore({ settings: () => defaults });
    await store.getState().refreshHealth();
    expect(store.getState().health?.ok).toBe(false);
    expect(store.getState().health?.reason).toMatch(/^Health check failed: launcher bridge unavailable/);
  });
});

describe("loadStoredHealth", () => {
  it("takes the stored health without checking again, and keeps the last one when the answer fails", async () => {
    let answer: () => unknown = () => ({ ok: false, reason: "Game installation incomplete", missing: ["Main.dll"] });
    const calls = stubBridge({ CheckGameHealth: () => ({ ok: true }), GetGameHealth: () => answer() });
    const store = createGameStore({ settings: () => defaults });
    await store.getState().refreshHealth();
    await store.getState().loadStoredHealth();
    expect(store.getState().health).toEqual({ ok: false, reason: "Game installation incomplete", missing: ["Main.dll"] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const broken of [() => Promise.reject(new Error("boom")), () => ({ healthy: "yes" })]) {
      answer = broken;
      await store.getState().loadStoredHealth();
      expect(store.getState().health).toEqual({ ok: false, reason: "Game installation incomplete", missing: ["Main.dll"] });
    }
    expect(warn).toHaveBeenCalledTimes(2);
    expect(calls.map(([n]) => n)).toEqual(["CheckGameHealth", "GetGameHealth", "GetGameHealth", "GetGameHealth"]);
  });
});

describe("play", () => {
  it("sends the saved settings to StartGame when the game is healthy", async () => {
    const calls = stubBridge({ CheckGameHealth: () => ({ ok: true }), StartGame: () => null });
    const alert = vi.fn();
    const store = createGameStore({ settings: () => defaults, alert });
    await store.getState().play();
    expect(calls).toEqual([
      ["CheckGameHealth", []],
      ["StartGame", [{ resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true, soundEnabled: true }]],
    ]);
    expect(alert).not.toHaveBeenCalled();
    expect(store.getState().health).toEqual({ ok: true });
  });

  it("sends index 2 for a stored size outside the table", async () => {
    const calls = stubBridge({ CheckGameHealth: () => ({ ok: true }), StartGame: () => null });
    const stored = { ...defaults, resolution: { width: 1920, height: 1080 }, masterVolume: 120 };
    const store = createGameStore({ settings: () => stored, alert: vi.fn() });
    await store.getState().play();
    expect(calls[1][1][0]).toMatchObject({ resolutionIndex: 2, volumeLevel: 9 });
  });

  it.each([
    [
      "no reason, one missing name",
      { ok: false, missing: ["one of: main.exe OR entry.vld"] },
      "Game not installed\nMissing: one of: main.exe OR entry.vld",
    ],
    ["reason alone", { ok: false, reason: "Game directory not configured" }, "Game directory not configured"],
    [
      "reason and several names",
      { ok: false, reason: "Game installation incomplete (game dir: /g)", missing: ["Cindral.vld", "Main.dll"] },
      "Game installation incomplete (game dir: /g)\nMissing: Cindral.vld, Main.dll",
    ],
    ["empty missing list", { ok: false, reason: "Game not installed", missing: [] }, "Game not installed"],
  ])("alerts and does not start an unhealthy game: %s", async (_name, health, text) => {
    const calls = stubBridge({ CheckGameHealth: () => health, StartGame: () => null });
    const alert = vi.fn();
    const store = createGameStore({ settings: () => defaults, alert });
    await store.getState().play();
    expect(alert).toHaveBeenCalledExactlyOnceWith(text);
    expect(calls.map(([n]) => n)).toEqual(["CheckGameHealth"]);
    expect(store.getState().health).toEqual(health);
  });

  it.each([
    ["StartGame rejects", { CheckGameHealth: () => ({ ok: true }), StartGame: () => Promise.reject(new Error("game executable not found in /g (expected: main.exe / entry.vld)")) }, "Failed to start game: game executable not found in /g (expected: main.exe / entry.vld)"],
    ["CheckGameHealth rejects", { CheckGameHealth: () => Promise.reject(new Error("timeout")) }, "Failed to start game: timeout"],
  ])("alerts when %s", async (_name, handlers, text) => {
    stubBridge(handlers);
    const alert = vi.fn();
    const store = createGameStore({ settings: () => defaults, alert });
    await expect(store.getState().play()).resolves.toBeUndefined();
    expect(alert).toHaveBeenCalledExactlyOnceWith(text);
  });

  it("ignores a second press while a start is under way", async () => {
    let release!: () => void;
    const calls = stubBridge({
      CheckGameHealth: () => ({ ok: true }),
      StartGame: () => new Promise<null>((r) => (release = () => r(null))),
    });
    const store = createGameStore({ settings: () => defaults, alert: vi.fn() });
    const first = store.getState().play();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    const second = store.getState().play();
    release();
    await Promise.all([first, second]);
    expect(calls.filter(([n]) => n === "StartGame")).toHaveLength(1);
    // Once it ends, the button works again.
    const third = store.getState().play();
    await vi.waitFor(() => expect(calls.filter(([n]) => n === "StartGame")).toHaveLength(2));
    release();
    await third;
  });
});
