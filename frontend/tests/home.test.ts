import { describe, expect, it } from "vitest";
import { diskNeedText, homeView, installedVersionOf, installLabel } from "../src/lib/home";
import type { GameHealthStatus, Status } from "../src/types";

const MB = 1024 * 1024;
const ready = (extra: Partial<Status> = {}): Status => ({ state: "READY", message: "Ready", ...extra });
const notInstalled: GameHealthStatus = { ok: false, reason: "Game installation incomplete (game dir: /g)", missing: ["one of: main.exe OR entry.vld", "Main.dll"] };

describe("what Home offers for the game's state", () => {
  it.each<[string, Status, GameHealthStatus | null, Record<string, unknown>]>([
    ["nothing installed: Install with its size and the room it needs", ready({ updateVersion: "1.0.0", updateBytes: 1.1 * MB, neededBytes: 66 * MB, freeBytes: 40 * 1024 * MB }), notInstalled, { kind: "install", label: "Install (1.1 MB)", disk: "Needs 66.0 MB, with room kept free for the system; 40.0 GB free on this drive" }],
    ["nothing installed, channel not reached yet", ready(), notInstalled, { kind: "install", label: "Install", disk: null }],
    ["nothing installed, an update note from the check", ready({ updateNote: "Could not check for game updates: the server did not answer" }), notInstalled, { kind: "install" }],
    ["installed once, a file lost since: Repair", ready({ installedVersion: "1.0.0" }), { ok: false, reason: "Game installation incomplete (game dir: /g)", missing: ["Main.dll"] }, { kind: "repair", text: "Files missing: Main.dll" }],
    ["an update with its notes and the room it needs", ready({ installedVersion: "1.0.0", updateVersion: "1.1.0", updateBytes: 2 * MB, updateNotes: "New map", neededBytes: 70 * MB, freeBytes: 60 * MB }), { ok: true }, { kind: "update", notes: "New map", disk: "Needs 70.0 MB, with room kept free for the system; 60.0 MB free on this drive. Free some space first." }],
    ["an update without notes shows none", ready({ installedVersion: "1.0.0", updateVersion: "1.1.0" }), { ok: true }, { kind: "update", notes: null, disk: null }],
    ["healthy and current: only the check button", ready({ installedVersion: "1.0.0" }), { ok: true }, { kind: "none" }],
    ["paused wins over install", ready({ paused: true }), notInstalled, { kind: "paused" }],
    ["a failure wins over install", { state: "ERROR", message: "Game update failed", reason: "Could not reach the update server" }, notInstalled, { kind: "failure" }],
  ])("%s", (_name, status, health, want) => {
    expect(homeView(status, health, 0)).toMatchObject(want);
  });

  it("never says the game is up to date beside a game that is not there", () => {
    for (const note of ["The game is up to date", "Could not check for game updates: offline"]) {
      const v = homeView(ready({ updateNote: note }), notInstalled, 0);
      expect(JSON.stringify(v)).not.toContain("up to date");
    }
  });

  it("reads sizes and versions in words", () => {
    expect(installLabel(ready({ updateBytes: 0 }))).toBe("Install");
    expect(diskNeedText(ready({ neededBytes: 10 }))).toBeNull();
    expect(installedVersionOf(ready({ installedVersion: " 1.2.0 " }))).toBe("1.2.0");
    expect(installedVersionOf(ready({ gameBuild: "1.3.0" }))).toBe("1.3.0");
    expect(installedVersionOf(ready())).toBeNull();
  });
});
