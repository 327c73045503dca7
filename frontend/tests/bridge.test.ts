import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, call, on } from "../src/bridge";

afterEach(() => vi.unstubAllGlobals());

describe("bridge without a transport", () => {
  it("rejects calls with a clear error and makes subscriptions no-ops", async () => {
    await expect(call("GetStatus")).rejects.toThrow(BRIDGE_UNAVAILABLE);
    const off = on("status", () => {});
    expect(() => off()).not.toThrow();
  });
});

describe("bridge over a transport", () => {
  it("passes name and arguments through and resolves with the answer", async () => {
    const t = { call: vi.fn(async () => ({ ok: true })), on: vi.fn(() => () => {}) };
    vi.stubGlobal("vessa", t);
    await expect(call("DownloadGamePacks", "https://h/x.json")).resolves.toEqual({ ok: true });
    expect(t.call).toHaveBeenCalledWith("DownloadGamePacks", "https://h/x.json");
  });

  it.each([
    ["an Error", new Error("update already running")],
    ["a bare string", "update already running"],
  ])("turns a rejection with %s into an Error with the back end's text", async (_n, reason) => {
    vi.stubGlobal("vessa", { call: () => Promise.reject(reason), on: () => () => {} });
    const settings = { resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true, soundEnabled: true };
    const err = await call("StartGame", settings).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe("update already running");
  });

  it("delivers events, survives a throwing handler and an unsubscribe that throws", () => {
    let deliver: (d: unknown) => void = () => {};
    vi.stubGlobal("vessa", {
      call: async () => null,
      on: (_e: string, h: (d: unknown) => void) => {
        deliver = h;
        return () => {
          throw new Error("already gone");
        };
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const off = on("log", (d) => {
      seen.push(d);
      throw new Error("handler bug");
    });
    expect(() => deliver({ msg: "a" })).not.toThrow();
    expect(seen).toEqual([{ msg: "a" }]);
    expect(() => off()).not.toThrow();
  });
});
