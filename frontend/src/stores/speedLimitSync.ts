import { call } from "../bridge";
import { useSettingsStore } from "./settingsStore";

type SettingsStore = Pick<typeof useSettingsStore, "getState" | "subscribe">;

function sendToBackEnd(bps: number): Promise<unknown> {
  return call("SetDownloadSpeedLimit", bps);
}

/**
 * Keeps the back end's download speed limit equal to the saved one: sends it once now (the back end starts
 * without a limit) and again whenever it changes. A refusal is logged; the status's speedLimitBps shows
 * the limit actually in force. Returns the stop function.
 */
export function startSpeedLimitSync(store: SettingsStore = useSettingsStore, send: (bps: number) => Promise<unknown> = sendToBackEnd): () => void {
  const push = (bps: number) => {
    send(bps).catch((err: unknown) => console.warn("setting the download speed limit failed:", err));
  };
  let last = store.getState().settings.downloadSpeedLimitBps;
  push(last);
  return store.subscribe((s) => {
    const v = s.settings.downloadSpeedLimitBps;
    if (v === last) return;
    last = v;
    push(v);
  });
}
