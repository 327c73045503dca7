import { create } from "zustand";
import { call, errorText } from "../bridge";
import { toGameSettings } from "../lib/gameSettings";
import { asHealth } from "../lib/records";
import type { GameHealthStatus, Settings } from "../types";
import { showStartFailure } from "./dialogStore";
import { useSettingsStore } from "./settingsStore";

export interface GameState {
  /** Last health answer; null until the first check. Never persisted. */
  health: GameHealthStatus | null;
  /** Runs a new health check (start of the page and the player's own actions). */
  refreshHealth: () => Promise<void>;
  /**
   * Takes the health the back end already holds, without checking again: its update flow checks the game
   * when it ends. A failed answer keeps the last known health.
   */
  loadStoredHealth: () => Promise<void>;
  /** The Start Game action: re-check the installation, then start with the saved settings. */
  play: () => Promise<void>;
}

export interface GameStoreDeps {
  /** The settings the game starts with; by default the saved ones. */
  settings?: () => Settings;
  /** Shows a failed start; by default in the page's own modal dialog. */
  alert?: (text: string) => void;
}

/** Text of the alert shown when the game cannot be started because it is incomplete. */
export function unhealthyAlertText(h: GameHealthStatus): string {
  let text = h.reason ? h.reason : "Game not installed";
  if (h.missing && h.missing.length > 0) text += `\nMissing: ${h.missing.join(", ")}`;
  return text;
}

/** Builds a game store; the app uses the one instance below, tests make their own. */
export function createGameStore(deps: GameStoreDeps = {}) {
  const settings = deps.settings ?? (() => useSettingsStore.getState().settings);
  const alertFn = deps.alert ?? showStartFailure;
  // A second press while a start is under way would launch the game twice.
  let playing: Promise<void> | null = null;

  return create<GameState>()((set) => ({
    health: null,

    async refreshHealth() {
      try {
        set({ health: asHealth(await call("CheckGameHealth")) });
      } catch (err) {
        set({ health: { ok: false, reason: `Health check failed: ${errorText(err)}` } });
      }
    },

    async loadStoredHealth() {
      try {
        set({ health: asHealth(await call("GetGameHealth")) });
      } catch (err) {
        console.warn("reading the stored game health failed:", err);
      }
    },

    play() {
      if (playing) return playing;
      playing = (async () => {
        try {
          const health = asHealth(await call("CheckGameHealth"));
          set({ health });
          if (!health.ok) {
            alertFn(unhealthyAlertText(health));
            return;
          }
          await call("StartGame", toGameSettings(settings()));
        } catch (err) {
          alertFn(`Failed to start game: ${errorText(err)}`);
        }
      })().finally(() => {
        playing = null;
      });
      return playing;
    },
  }));
}

export const useGameStore = createGameStore();
