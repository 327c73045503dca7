// The page's only door to the back end. The desktop shell injects `window.vessa`
// before any page script runs; nothing else in the page knows that transport.

import type { GameHealthStatus, GameSettings, Paths, Status, UpdateCheckResult } from "./types";

/**
 * Every back-end operation the page calls: its arguments in order and what its promise resolves with.
 * Operations that only succeed or fail resolve with null. Answers still come from another process, so
 * the page checks records before it trusts them (lib/records).
 */
export interface BridgeOps {
  GetStatus: { args: []; result: Status };
  GetPaths: { args: []; result: Paths };
  GetGameHealth: { args: []; result: GameHealthStatus };
  CheckGameHealth: { args: []; result: GameHealthStatus };
  StartGame: { args: [settings: GameSettings]; result: null };
  DownloadGamePacks: { args: [manifestUrl: string]; result: null };
  RepairGamePacks: { args: [manifestUrl: string]; result: null };
  /** Checks every installed file against the signed file indexes and fetches only what is damaged. */
  VerifyGameFiles: { args: [manifestUrl: string]; result: null };
  CancelGameUpdate: { args: []; result: null };
  ResumeGameUpdate: { args: []; result: null };
  DiscardGameUpdate: { args: []; result: null };
  UninstallGame: { args: []; result: null };
  GetGameFolder: { args: []; result: string };
  /** The folder in force afterwards: the one picked, or the old one when the player cancelled. */
  ChooseGameFolder: { args: []; result: string };
  CheckForGameUpdate: { args: []; result: UpdateCheckResult };
  /** Bytes per second; 0 lifts the limit. */
  SetDownloadSpeedLimit: { args: [bytesPerSec: number]; result: null };
  GetReceiveBetaUpdates: { args: []; result: boolean };
  SetReceiveBetaUpdates: { args: [beta: boolean]; result: null };
  OpenLogFolder: { args: []; result: null };
}

/** Names of the back-end operations the page calls. */
export type BridgeCall = keyof BridgeOps;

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
export async function call<K extends BridgeCall>(name: K, ...args: BridgeOps[K]["args"]): Promise<BridgeOps[K]["result"]> {
  const t = transport();
  if (!t) throw new Error(BRIDGE_UNAVAILABLE);
  try {
    return (await t.call(name, ...args)) as BridgeOps[K]["result"];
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
