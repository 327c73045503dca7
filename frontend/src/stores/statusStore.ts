import { create } from "zustand";
import { call, on } from "../bridge";
import { EMPTY_RUN, nextRun, type RunMemory } from "../lib/progress";
import { asStatus } from "../lib/records";
import type { Status } from "../types";

export interface StatusState {
  /** The launcher's latest status record; null until the first answer or event. */
  status: Status | null;
  /** What the page remembers of the game operation under way, folded from every record it received. */
  run: RunMemory;
}

/**
 * The page's one copy of the launcher status, for every component that shows it.
 * `startFeed` subscribes to "status" once and asks GetStatus once, in case the
 * last event went out before the page listened; it returns the stop function.
 */
export function createStatusStore() {
  const store = create<StatusState>()(() => ({ status: null, run: { ...EMPTY_RUN } }));
  const take = (s: Status) => store.setState((cur) => ({ status: s, run: nextRun(cur.run, s) }));

  function startFeed(): () => void {
    let alive = true;
    let fromEvent = false;
    const off = on("status", (data) => {
      const s = asStatus(data);
      if (!s || !alive) return;
      fromEvent = true;
      take(s);
    });
    call("GetStatus").then(
      (data) => {
        const s = asStatus(data);
        if (!s || !alive) return;
        const cur = store.getState().status;
        // An event that arrived while the call was in flight is at least as new.
        if (fromEvent && cur && !((s.updatedAt ?? 0) > (cur.updatedAt ?? 0))) return;
        take(s);
      },
      () => {
        // The copy stays as it is; the next event brings the status.
      },
    );
    return () => {
      alive = false;
      off();
    };
  }

  return Object.assign(store, { startFeed });
}

export const useStatusStore = createStatusStore();

/** The current status record (null before the first one). */
export function useStatus(): Status | null {
  return useStatusStore((s) => s.status);
}

/** The memory of the game operation under way (see lib/progress). */
export function useRun(): RunMemory {
  return useStatusStore((s) => s.run);
}
