// Records exchanged with the back end, named as they are on the wire.

/**
 * The launcher's state names, exactly as the back end spells them (a test holds this list to the back end's
 * own). Components read them by substring (lib/states), so the marks there stay meaningful.
 */
export const LAUNCHER_STATES = [
  "BOOT",
  "ENSURING_FOLDERS",
  "READY",
  "ERROR",
  "CHECKING_GAME_UPDATE",
  "DOWNLOADING_GAME",
  "EXTRACTING_GAME",
  "APPLYING_GAME",
  "VERIFYING_GAME",
  "CHECKING_MINI_UPDATE",
  "UPDATING_LAUNCHER",
] as const;

export type LauncherState = (typeof LAUNCHER_STATES)[number];

/**
 * The optional members of a status record and the wire type of each: the one list that the record's type,
 * its reader (lib/records) and the tests take their names from. A flag is sent only when true.
 */
export const STATUS_FIELDS = {
  message: "string",
  detail: "string",
  progress: "number",
  bytesDone: "number",
  bytesTotal: "number",
  speedBps: "number",
  etaSec: "number",
  launcherVersion: "string",
  gameBuild: "string",
  /** The game version the install records name, stamped on every record; absent when none is installed. */
  installedVersion: "string",
  /** Free bytes on the game folder's drive and what installing the known update needs there (download,
   * unpacked files and the room kept free); stamped with the update check, absent when unknown. */
  freeBytes: "number",
  neededBytes: "number",
  /** What the channel says is new in `updateVersion`; absent when it says nothing. */
  updateNotes: "string",
  /** A game the launcher started is running; absent otherwise. */
  gameRunning: "flag",
  /** Why the last operation failed, in a player's words; the full error text stays in `detail`. */
  reason: "string",
  /** The one thing the player can do about the failure ("Retry", "Free 120 MB of disk space and retry", ...). */
  nextStep: "string",
  /** No byte has arrived for a while, or the downloader waits before its next attempt. */
  waiting: "flag",
  /** Seconds until the next attempt while waiting between attempts; absent while an attempt runs. */
  retryInSec: "number",
  /** An install, update or repair was paused and can be resumed. */
  paused: "flag",
  /** The installed game is healthy and may be started although the last update or check failed. */
  playable: "flag",
  /** A verified newer game version; absent when none is known. */
  updateVersion: "string",
  /** Bytes that update downloads. */
  updateBytes: "number",
  /** Why the last update check found nothing: a quiet note, not an error. */
  updateNote: "string",
  /** The download speed limit in force, bytes per second; absent when off. */
  speedLimitBps: "number",
  updatedAt: "number",
} as const;

export type StatusField = keyof typeof STATUS_FIELDS;

interface WireTypes {
  string: string;
  number: number;
  flag: boolean;
}

/** The back end's current activity; every member but the state may be absent. */
export type Status = { state: LauncherState } & {
  -readonly [K in StatusField]?: WireTypes[(typeof STATUS_FIELDS)[K]];
};

/** Answer of CheckForGameUpdate. */
export interface UpdateCheckResult {
  available: boolean;
  version: string;
  downloadBytes: number;
  note: string;
}

/** Answer of GetPaths: the launcher's folders. */
export interface Paths {
  root: string;
  game: string;
  data: string;
  cache: string;
  staging: string;
  logs: string;
  /** Installed for every user by the package manager, which also brings the launcher's updates; absent otherwise. */
  systemInstall?: boolean;
}

/** Answer of CheckGameHealth. */
export interface GameHealthStatus {
  ok: boolean;
  reason?: string;
  missing?: string[];
}

export type LogLevel = "debug" | "info" | "warn" | "error";

/** One record of the event "log". */
export interface LogEvent {
  ts: number;
  level: string;
  scope: string;
  msg: string;
  detail?: string;
  meta?: Record<string, string>;
}

/** The options StartGame writes into the game's configuration before launching it. */
export interface GameSettings {
  resolutionIndex: number;
  windowMode: boolean;
  volumeLevel: number;
  musicEnabled: boolean;
  soundEnabled: boolean;
}

/** The player's choices as the page keeps them. */
export interface Settings {
  resolution: { width: number; height: number };
  windowMode: boolean;
  masterVolume: number;
  musicEnabled: boolean;
  soundEnabled: boolean;
  /** Cap on the launcher's download speed in bytes per second; 0 is no cap. */
  downloadSpeedLimitBps: number;
}
