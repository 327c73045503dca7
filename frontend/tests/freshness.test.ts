import { describe, expect, it } from "vitest";
import { HEALTH_ON_SHOW_AFTER_MS, startFreshness, TICK_MS, UPDATE_CHECK_EVERY_MS, UPDATE_CHECK_ON_SHOW_AFTER_MS } from "../src/stores/freshness";
import type { Status } from "../src/types";

/** A hand-driven clock, interval and window. */
function rig(status: Status | null = { state: "READY", message: "Ready" }) {
  const r = {
    t: 1_000_000,
    status,
    health: 0,
    updates: 0,
    tick: null as null | (() => void),
    shown: null as null | (() => void),
    advance(ms: number) {
      // The interval fires once per elapsed tick.
      for (let left = ms; left > 0; left -= TICK_MS) {
        r.t += Math.min(TICK_MS, left);
        if (left >= TICK_MS) r.tick?.();
      }
    },
  };
  const stop = startFreshness({
    now: () => r.t,
    status: () => r.status,
    checkHealth: async () => void r.health++,
    checkForUpdate: async () => void r.updates++,
    onShown: (fn) => {
      r.shown = fn;
      return () => (r.shown = null);
    },
    setInterval: (fn) => (r.tick = fn),
    clearInterval: () => (r.tick = null),
  });
  return Object.assign(r, { stop });
}

describe("periodic update check and checks when the window is shown", () => {
  it("asks for a new version every few hours, not sooner", () => {
    const r = rig();
    r.advance(UPDATE_CHECK_EVERY_MS - TICK_MS);
    expect(r.updates).toBe(0);
    r.advance(TICK_MS);
    expect(r.updates).toBe(1);
    r.advance(UPDATE_CHECK_EVERY_MS);
    expect(r.updates).toBe(2);
    r.stop();
    expect(r.tick).toBeNull();
    expect(r.shown).toBeNull();
  });

  it.each<[string, Status]>([
    ["downloading", { state: "DOWNLOADING_GAME", message: "Downloading", progress: 0.4 }],
    ["unpacking", { state: "EXTRACTING_GAME", message: "Extracting packs..." }],
    ["paused", { state: "READY", message: "Update paused", paused: true }],
    ["updating the launcher", { state: "UPDATING_LAUNCHER", message: "Downloading launcher..." }],
  ])("never asks while an update is %s; asks at the next tick once it ends", (_name, busy) => {
    const r = rig(busy);
    r.advance(UPDATE_CHECK_EVERY_MS + TICK_MS);
    r.shown?.();
    expect([r.updates, r.health]).toEqual([0, 0]);
    r.status = { state: "READY", message: "Game ready" };
    r.advance(TICK_MS);
    expect(r.updates).toBe(1);
  });

  it("checks the game's files when the window is shown again, and the channel only after a long time", () => {
    const r = rig();
    r.shown?.();
    expect([r.health, r.updates]).toEqual([0, 0]); // just started: the back end checked both
    r.t += HEALTH_ON_SHOW_AFTER_MS;
    r.shown?.();
    expect([r.health, r.updates]).toEqual([1, 0]);
    r.shown?.();
    expect(r.health).toBe(1); // shown twice in a row: one check
    r.t += UPDATE_CHECK_ON_SHOW_AFTER_MS;
    r.shown?.();
    expect([r.health, r.updates]).toEqual([2, 1]);
    r.shown?.();
    expect(r.updates).toBe(1);
  });
});
