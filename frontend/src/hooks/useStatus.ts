import { useEffect, useState } from "react";
import { call, on } from "../bridge";
import { asStatus } from "../lib/records";
import type { Status } from "../types";

/**
 * This component's own copy of the launcher status: every "status" event
 * replaces it, and one GetStatus call fills it in case the last event came
 * before the subscription.
 */
export function useStatus(): Status | null {
  const [status, setStatus] = useState<Status | null>(null);

  useEffect(() => {
    let alive = true;
    let fromEvent = false;
    const off = on("status", (data) => {
      const s = asStatus(data);
      if (!s || !alive) return;
      fromEvent = true;
      setStatus(s);
    });
    call("GetStatus").then(
      (data) => {
        const s = asStatus(data);
        if (!s || !alive) return;
        // An event that arrived while the call was in flight is at least as new.
        setStatus((cur) => (fromEvent && cur && !((s.updatedAt ?? 0) > (cur.updatedAt ?? 0)) ? cur : s));
      },
      () => {
        // The copy stays as it is; the next event brings the status.
      },
    );
    return () => {
      alive = false;
      off();
    };
  }, []);

  return status;
}
