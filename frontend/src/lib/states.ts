// The back end's state names are read by substring; these are the marks the page looks for.

/** Marks of a state in which work is under way: the launch bar holds Start Game back. */
export const BUSY_MARKS = ["DOWNLOADING", "UPDATING", "EXTRACT", "APPLY", "VERIFYING", "CHECKING"] as const;

/** Marks of the busy states that move or read game data (the Tools page's gold pill); checking is busy but not these. */
export const TRANSFER_MARKS = BUSY_MARKS.filter((m) => m !== "CHECKING");

/** The state in upper case; empty when there is none. */
export function upperState(state: unknown): string {
  return typeof state === "string" ? state.toUpperCase() : "";
}

/** Whether an upper-cased state holds any of the marks. */
export function hasMark(upper: string, marks: readonly string[]): boolean {
  return marks.some((m) => upper.includes(m));
}

/** The step of a game install, update, repair or verify that a state names; null for any other state. */
export type GamePhase = "checking" | "verifying" | "downloading" | "extracting" | "applying";

export function gamePhase(state: unknown): GamePhase | null {
  const u = upperState(state);
  if (!u.includes("GAME")) return null;
  if (u.includes("DOWNLOADING")) return "downloading";
  if (u.includes("EXTRACT")) return "extracting";
  if (u.includes("APPLY")) return "applying";
  if (u.includes("VERIFYING")) return "verifying";
  if (u.includes("CHECKING")) return "checking";
  return null;
}
