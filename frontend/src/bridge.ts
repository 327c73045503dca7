// The page's only door to the back end. The desktop shell injects `window.vessa`
// before any page script runs; nothing else in the page knows that transport.

/** Names of the back-end operations the page calls. */
export type BridgeCall =
  | "GetStatus"
  | "CheckGameHealth"
  | "GetGameHealth"
  | "StartGame"
  | "DownloadGamePacks"
  | "RepairGamePacks"
  | "CancelGameUpdate"
  | "ResumeGameUpdate"
  | "CheckForGameUpdate"
  | "SetDownloadSpeedLimit"
  | "OpenLogFolder"
  | "GetPaths";

/** Names of the events the page listens to. */
export type BridgeEvent = "status" | "log";

interface Transport {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, handler: (data: unknown) => void): () => void;
}

export const BRIDGE_UNAVAILABLE = "launcher bridge unavailable (window.vessa is missing)";

function transport(): Transport | undefined {
  const t = (globalThis as { vessa?: Partial<Transport> }).vessa;
  if (t && typeof t.call === "function" && typeof t.on === "function") return t as Transport;
  return undefined;
}

/** Text of a rejection: the back end rejects with an Error, but a bare string is accepted too. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** Calls a back-end operation; always answers with a promise, rejecting with an Error. */
export async function call<T = unknown>(name: BridgeCall, ...args: unknown[]): Promise<T> {
  const t = transport();
  if (!t) throw new Error(BRIDGE_UNAVAILABLE);
  try {
    return (await t.call(name, ...args)) as T;
  } catch (err) {
    throw err instanceof Error ? err : new Error(errorText(err));
  }
}

/**
 * Subscribes to a back-end event and returns the unsubscribe function. Without a
 * transport this is a no-op so the page still renders in a plain browser.
 */
export function on(event: BridgeEvent, handler: (data: unknown) => void): () => void {
  const t = transport();
  if (!t) return () => {};
  const guarded = (data: unknown) => {
    // A faulty handler must not break the transport's delivery loop.
    try {
      handler(data);
    } catch (err) {
      console.error(`handler for "${event}" failed:`, err);
    }
  };
  let off: unknown;
  try {
    off = t.on(event, guarded);
  } catch (err) {
    console.error(`subscribing to "${event}" failed:`, err);
    return () => {};
  }
  return () => {
    try {
      if (typeof off === "function") (off as () => void)();
    } catch {
      // Unsubscribe failures are harmless: the component is going away anyway.
    }
  };
}
