import type { GameHealthStatus, Status } from "../types";
import { isBusy, missingWords, reasonWords } from "./launch";
import { homeNotice, type HomeNotice } from "./operations";
import { formatBytes } from "./tools";

/** What Home says under the picture: the notices of lib/operations, and what to do with a game that is not
 * there or not whole. */
export type HomeView =
  | Exclude<HomeNotice, { kind: "update" }>
  | { kind: "update"; text: string; install: boolean; disk: string | null; notes: string | null }
  | { kind: "install"; label: string; disk: string | null }
  | { kind: "repair"; text: string };

/** "Install (1.1 MB)": the first install with what it downloads, when the channel told. */
export function installLabel(status: Status | null | undefined): string {
  const bytes = status?.updateBytes;
  return typeof bytes === "number" && bytes > 0 ? `Install (${formatBytes(bytes)})` : "Install";
}

/**
 * "Needs 66.2 MB, with room kept free for the system; 40.0 GB free on this drive": what installing the
 * known update takes on the game's drive, said before the player presses Install; null when unknown.
 */
export function diskNeedText(status: Status | null | undefined): string | null {
  const needed = status?.neededBytes;
  const free = status?.freeBytes;
  if (typeof needed !== "number" || !(needed > 0) || typeof free !== "number" || !(free > 0)) return null;
  const text = `Needs ${formatBytes(needed)}, with room kept free for the system; ${formatBytes(free)} free on this drive`;
  return needed > free ? `${text}. Free some space first.` : text;
}

export function homeView(status: Status | null | undefined, health: GameHealthStatus | null | undefined, nowMs: number): HomeView {
  const n = homeNotice(status, health, nowMs);
  if (n.kind === "working" || n.kind === "failure" || n.kind === "paused") return n;
  if (health && !health.ok && !isBusy(status)) {
    // Installed once and damaged since: a repair. Never installed: the first install.
    if (status?.installedVersion) return { kind: "repair", text: missingWords(health.missing) ?? (reasonWords(health.reason) || "Some game files are missing") };
    return { kind: "install", label: installLabel(status), disk: diskNeedText(status) };
  }
  if (n.kind === "update") return { ...n, disk: diskNeedText(status), notes: status?.updateNotes?.trim() || null };
  return n;
}

/** The installed game's version as Home shows it; null when nothing is installed. */
export function installedVersionOf(status: Status | null | undefined): string | null {
  return status?.installedVersion?.trim() || status?.gameBuild?.trim() || null;
}
