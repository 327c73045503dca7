import { create, type StoreApi } from "zustand";
import { call, errorText } from "../bridge";
import { GAME_MANIFEST_URL } from "../config";
import { failureOf } from "../lib/operations";
import { asUpdateCheck } from "../lib/records";
import { isBusy } from "../lib/launch";
import { gamePhase } from "../lib/states";
import type { Status } from "../types";
import { useGameStore } from "./gameStore";
import { useStatusStore } from "./statusStore";

/** The game operations the player starts from the page. */
export type GameOp = "DownloadGamePacks" | "RepairGamePacks" | "VerifyGameFiles";

export interface OperationState {
  /** Pause or Cancel was pressed and the work has not stopped yet. */
  stopping: boolean;
  /** A control the back end refused, said on the page; null when none. */
  error: string | null;
  /** The player's update check is under way. */
  checking: boolean;
  /** What the player's own update check found when it found no update; null otherwise. */
  checkNote: string | null;
  /** Starts an install/update (Download), a repair or a verify; failures arrive as status records, not here. */
  run: (op: GameOp) => Promise<void>;
  /** Does the failed work again: resumes a paused one, else repeats the last operation started here. */
  retry: () => Promise<void>;
  /** Pause while downloading, Cancel while extracting or applying: both stop at the next safe point. */
  stop: () => Promise<void>;
  resume: () => Promise<void>;
  checkForUpdate: () => Promise<void>;
  /** Ends the install, update or repair for good: its partial files go (the player was asked first). */
  discard: () => Promise<void>;
  /** Removes the game's files, records and cached packs (the player was asked first). */
  uninstall: () => Promise<void>;
  /** The game folder as the back end last named it; null until asked, or when it could not say. */
  folder: string | null;
  /** Asks the back end for the game folder. */
  loadFolder: () => Promise<void>;
  /**
   * Opens the shell's folder picker for the game folder; the folder in use afterwards, or null. A new folder
   * may sit on another drive, so the update check runs again for the room it has.
   */
  chooseFolder: () => Promise<string | null>;
}

export interface OperationStoreDeps {
  status?: () => Status | null;
  /** Called when a game operation has ended; by default takes the health the back end stored. */
  onWorkEnded?: () => void;
}

/** Builds an operation store; the app uses the one instance below, tests make their own. */
export function createOperationStore(deps: OperationStoreDeps = {}) {
  const status = deps.status ?? (() => useStatusStore.getState().status);
  const onWorkEnded = deps.onWorkEnded ?? (() => void useGameStore.getState().loadStoredHealth());
  // Until the player starts something here, a retry brings the game up to date.
  let lastOp: GameOp = "DownloadGamePacks";

  const store = create<OperationState>()((set, get) => {
    /** A refusal the status does not already explain is said on the page. */
    const refused = (what: string, err: unknown) => {
      if (failureOf(status())) return;
      set({ error: `${what}: ${errorText(err)}` });
    };

    return {
      stopping: false,
      error: null,
      checking: false,
      checkNote: null,
      folder: null,

      async run(op) {
        lastOp = op;
        set({ error: null });
        try {
          await call(op, GAME_MANIFEST_URL);
        } catch {
          // Shown by the status the back end publishes.
        }
      },

      retry() {
        return status()?.paused === true ? get().resume() : get().run(lastOp);
      },

      async stop() {
        set({ stopping: true, error: null });
        try {
          await call("CancelGameUpdate");
        } catch (err) {
          set({ stopping: false });
          refused("Could not stop the update", err);
        }
      },

      async resume() {
        set({ error: null });
        try {
          await call("ResumeGameUpdate");
        } catch (err) {
          refused("Could not resume the update", err);
        }
      },

      async discard() {
        set({ stopping: true, error: null });
        try {
          await call("DiscardGameUpdate");
        } catch (err) {
          refused("Could not cancel the update", err);
        } finally {
          set({ stopping: false });
        }
      },

      async uninstall() {
        set({ error: null, checkNote: null });
        try {
          await call("UninstallGame");
        } catch (err) {
          refused("Could not uninstall the game", err);
        }
        // The files are gone (or some are): the health says which.
        onWorkEnded();
      },

      async loadFolder() {
        try {
          const f = await call("GetGameFolder");
          set({ folder: typeof f === "string" && f !== "" ? f : null });
        } catch {
          set({ folder: null });
        }
      },

      async chooseFolder() {
        set({ error: null });
        const before = get().folder;
        let folder: string | null;
        try {
          const f = await call("ChooseGameFolder");
          folder = typeof f === "string" && f !== "" ? f : null;
        } catch (err) {
          set({ error: `Could not choose the game folder: ${errorText(err)}` });
          return null;
        }
        set({ folder });
        onWorkEnded();
        // The free space is the new drive's: the check stamps it on the status. Its answer is not news here.
        if (folder !== null && folder !== before) await call("CheckForGameUpdate").catch(() => null);
        return folder;
      },

      async checkForUpdate() {
        if (get().checking) return;
        set({ checking: true, checkNote: null });
        try {
          const r = asUpdateCheck(await call("CheckForGameUpdate"));
          set({ checkNote: r.available ? null : r.note || "The game is up to date" });
        } catch (err) {
          set({ checkNote: `Could not check for game updates: ${errorText(err)}` });
        } finally {
          set({ checking: false });
        }
      },
    };
  });

  /**
   * Follows the status: once nothing runs, clears the stop request; when a game operation ends (a game
   * state gives way to one where nothing runs), also clears a refusal and takes the stored health.
   * Returns the stop function.
   */
  function watch(source: Pick<StoreApi<{ status: Status | null }>, "subscribe"> = useStatusStore): () => void {
    return source.subscribe((next, prev) => {
      const was = prev.status;
      const now = next.status;
      if (isBusy(now)) return;
      if (store.getState().stopping) store.setState({ stopping: false });
      if (was && gamePhase(was.state) !== null && isBusy(was)) {
        // A refusal said during the work is old news now.
        store.setState({ error: null });
        onWorkEnded();
      }
    });
  }

  return Object.assign(store, { watch });
}

export const useOperationStore = createOperationStore();
