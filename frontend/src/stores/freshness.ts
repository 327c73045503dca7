import { call } from "../bridge";
import { isBusy } from "../lib/launch";
import type { Status } from "../types";
import { useGameStore } from "./gameStore";
import { useStatusStore } from "./statusStore";

/** How often the launcher looks for a new game version while it stays open. */
export const UPDATE_CHECK_EVERY_MS = 4 * 60 * 60 * 1000;
/** A window shown again after this long looks for a new version at once. */
export const UPDATE_CHECK_ON_SHOW_AFTER_MS = 60 * 60 * 1000;
/** How often the clock of the periodic check is looked at. */
export const TICK_MS = 10 * 60 * 1000;
/** Showing the window again checks the game's files unless they were checked this recently. */
export const HEALTH_ON_SHOW_AFTER_MS = 5 * 1000;

export interface FreshnessDeps {
  now: () => number;
  status: () => Status | null;
  checkHealth: () => Promise<void>;
  checkForUpdate: () => Promise<void>;
  /** Subscribes to the window being shown again; returns the unsubscribe function. */
  onShown: (fn: () => void) => () => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

function defaultOnShown(fn: () => void): () => void {
  const onVisible = () => {
    if (document.visibilityState === "visible") fn();
  };
  document.addEventListener("visibilitychange", onVisible);
  window.addEventListener("focus", fn);
  return () => {
    document.removeEventListener("visibilitychange", onVisible);
    window.removeEventListener("focus", fn);
  };
}

function defaults(): FreshnessDeps {
  return {
    now: () => Date.now(),
    status: () => useStatusStore.getState().status,
    checkHealth: () => useGameStore.getState().refreshHealth(),
    // Quietly: the back end stamps what it found on the status; a failure becomes its note there.
    checkForUpdate: () => call("CheckForGameUpdate").then(
      () => undefined,
      () => undefined,
    ),
    onShown: defaultOnShown,
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
  };
}

/**
 * Keeps what the page shows true while the launcher stays open: the game's files are checked again when the
 * window is shown, and the channel is asked for a new game version every few hours and when the window is
 * shown after a long time. Nothing is asked while an install, update or repair runs (it would only be refused
 * or contradicted by the run's own records). The back end checks both at start-up, so the clock starts now.
 * Returns the stop function.
 */
export function startFreshness(partial: Partial<FreshnessDeps> = {}): () => void {
  const d = { ...defaults(), ...partial };
  let lastUpdateCheck = d.now();
  let lastHealth = d.now();
  const idle = () => {
    const s = d.status();
    return !isBusy(s) && s?.paused !== true;
  };
  const checkUpdate = () => {
    if (!idle()) return;
    lastUpdateCheck = d.now();
    void d.checkForUpdate();
  };
  // A tick that finds work running leaves the check to a later tick, not to the next period.
  const timer = d.setInterval(() => {
    if (d.now() - lastUpdateCheck >= UPDATE_CHECK_EVERY_MS) checkUpdate();
  }, TICK_MS);
  const off = d.onShown(() => {
    if (!idle()) return;
    if (d.now() - lastHealth >= HEALTH_ON_SHOW_AFTER_MS) {
      lastHealth = d.now();
      void d.checkHealth();
    }
    if (d.now() - lastUpdateCheck >= UPDATE_CHECK_ON_SHOW_AFTER_MS) checkUpdate();
  });
  return () => {
    d.clearInterval(timer);
    off();
  };
}
