import { describe, expect, it, vi } from "vitest";
import { createSettingsStore, SETTINGS_STORAGE_KEY, type KeyValueStorage } from "../src/stores/settingsStore";
import { startSpeedLimitSync } from "../src/stores/speedLimitSync";

function storageWith(settings: unknown): KeyValueStorage {
  const data = new Map([[SETTINGS_STORAGE_KEY, JSON.stringify({ state: { settings }, version: 1 })]]);
  return {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

describe("download speed limit sync", () => {
  it("sends the saved limit at start and again on each change of it, and stops when told", () => {
    const storage = storageWith({ downloadSpeedLimitBps: 5242880 });
    const store = createSettingsStore({ storage: () => storage });
    const send = vi.fn(() => Promise.resolve(null));
    const stop = startSpeedLimitSync(store, send);
    expect(send.mock.calls).toEqual([[5242880]]);
    // Other settings leave the back end alone.
    store.getState().setSettings({ masterVolume: 10, windowMode: false });
    store.getState().setSettings({ downloadSpeedLimitBps: 5242880 });
    expect(send).toHaveBeenCalledTimes(1);
    store.getState().setSettings({ downloadSpeedLimitBps: 0 });
    expect(send.mock.calls).toEqual([[5242880], [0]]);
    stop();
    store.getState().setSettings({ downloadSpeedLimitBps: 1048576 });
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("sends off when nothing is saved, and survives a back end that refuses", async () => {
    const store = createSettingsStore({ storage: () => undefined });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const send = vi.fn(() => Promise.reject(new Error("unknown operation SetDownloadSpeedLimit")));
    const stop = startSpeedLimitSync(store, send);
    expect(send.mock.calls).toEqual([[0]]);
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    store.getState().setSettings({ downloadSpeedLimitBps: 2097152 });
    expect(send).toHaveBeenLastCalledWith(2097152);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(2));
    stop();
    warn.mockRestore();
  });
});
