import { afterEach, describe, expect, it, vi } from "vitest";
import { createStatusStore } from "../src/stores/statusStore";

/** A transport whose GetStatus answer the test releases, with the "status" listeners exposed. */
function scriptedTransport() {
  const listeners = new Set<(d: unknown) => void>();
  let answer!: (v: unknown) => void;
  const calls: string[] = [];
  vi.stubGlobal("vessa", {
    call(name: string) {
      calls.push(name);
      return new Promise((r) => (answer = r));
    },
    on(_event: string, h: (d: unknown) => void) {
      listeners.add(h);
      return () => listeners.delete(h);
    },
  });
  return {
    calls,
    listeners,
    emit: (d: unknown) => [...listeners].forEach((h) => h(d)),
    answer: (v: unknown) => answer(v),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe("status records", () => {
  it("reads the failure, wait, pause and update members and drops ones of the wrong type", () => {
    const t = scriptedTransport();
    const store = createStatusStore();
    store.startFeed();
    const wire = {
      state: "ERROR",
      message: "Game update failed",
      updatedAt: 5,
      reason: "The disk is full",
      nextStep: "Free 120 MB of disk space and retry",
      waiting: true,
      retryInSec: 4,
      paused: false,
      playable: true,
      updateVersion: "1.3.0",
      updateBytes: 2048,
      updateNote: 7,
      speedLimitBps: "fast",
      progress: -1,
    };
    t.emit(wire);
    expect(store.getState().status).toEqual({
      state: "ERROR",
      message: "Game update failed",
      updatedAt: 5,
      reason: "The disk is full",
      nextStep: "Free 120 MB of disk space and retry",
      waiting: true,
      retryInSec: 4,
      playable: true,
      updateVersion: "1.3.0",
      updateBytes: 2048,
      progress: -1,
    });
  });
});

describe("status feed", () => {
  it.each([
    ["an older answer loses to the event", 200, 100, "event"],
    ["an equally old answer loses to the event", 200, 200, "event"],
    ["a newer answer wins", 200, 300, "answer"],
  ])("%s", async (_name, eventAt, answerAt, winner) => {
    const t = scriptedTransport();
    const store = createStatusStore();
    const stop = store.startFeed();
    expect(t.calls).toEqual(["GetStatus"]);
    expect(t.listeners.size).toBe(1);
    t.emit({ state: "DOWNLOADING_GAME", message: "event", updatedAt: eventAt });
    t.answer({ state: "READY", message: "answer", updatedAt: answerAt });
    // The answer is applied once its promise settles.
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getState().status?.message).toBe(winner);
    stop();
    expect(t.listeners.size).toBe(0);
  });

  it("takes the answer when no event came, ignores malformed payloads and stops listening", async () => {
    const t = scriptedTransport();
    const store = createStatusStore();
    const stop = store.startFeed();
    t.emit({ message: "no state" });
    expect(store.getState().status).toBeNull();
    t.answer({ state: "READY", message: "Ready", updatedAt: 1, gameRunning: true });
    await vi.waitFor(() => expect(store.getState().status).toEqual({ state: "READY", message: "Ready", updatedAt: 1, gameRunning: true }));
    stop();
    t.emit({ state: "ERROR", message: "after stop" });
    expect(store.getState().status?.message).toBe("Ready");
  });
});
