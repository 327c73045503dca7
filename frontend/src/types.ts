// Records exchanged with the back end, named as they are on the wire.

/** The back end's current activity; members other than state, message and updatedAt may be absent. */
export interface Status {
  state: string;
  message?: string;
  detail?: string;
  progress?: number;
  bytesDone?: number;
  bytesTotal?: number;
  speedBps?: number;
  etaSec?: number;
  launcherVersion?: string;
  gameBuild?: string;
  /** A game the launcher started is running; absent otherwise. */
  gameRunning?: boolean;
  updatedAt?: number;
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
}
