import { create } from "zustand";
import { call, on } from "../bridge";
import { asStatus } from "../lib/records";
import type { Status } from "../types";

export interface StatusState {
  /** The launcher's latest status record; null until the first answer or event. */
  status: Status | null;
}

/**
 * The page's one copy of the launcher status, for every component that shows it.
 * `startFeed` subscribes to "status" once and asks GetStatus once, in case the
 * last event went out before the page listened; it returns the stop function.
 */
export function createStatusStore() {
  const store = create<StatusState>()(() => ({ status: null }));

  function startFeed(): () => void {
    let alive = true;
    let fromEvent = false;
    const off = on("status", (data) => {
      const s = asStatus(data);
      if (!s || !alive) return;
      fromEvent = true;
      store.setState({ status: s });
    });
    call("GetStatus").then(
      (data) => {
        const s = asStatus(data);
        if (!s || !alive) return;
        const cur = store.getState().status;
        // An event that arrived while the call was in flight is at least as new.
        if (fromEvent && cur && !((s.updatedAt ?? 0) > (cur.updatedAt ?? 0))) return;
        store.setState({ status: s });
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
