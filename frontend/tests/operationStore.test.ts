import { afterEach, describe, expect, it, vi } from "vitest";
import { create } from "zustand";
import { createOperationStore } from "../src/stores/operationStore";
import type { LauncherState, Status } from "../src/types";

/** A scripted transport standing in for the back end. */
function stubBridge(handlers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Array<[string, unknown[]]> = [];
  vi.stubGlobal("vessa", {
    async call(name: string, ...args: unknown[]) {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw new Error(`unknown operation ${name}`);
      return h(...args);
    },
    on: () => () => {},
  });
  return calls;
}

/** A status source the test moves by hand. */
function statusSource(initial: Status | null = null) {
  return create<{ status: Status | null }>()(() => ({ status: initial }));
}

afterEach(() => vi.unstubAllGlobals());

describe("retry", () => {
  it("repeats the operation started last, and resumes a paused one instead", async () => {
    const calls = stubBridge({ RepairGamePacks: () => null, DownloadGamePacks: () => null, ResumeGameUpdate: () => null });
    let status: Status | null = { state: "ERROR", reason: "The disk is full", nextStep: "Retry" };
    const ops = createOperationStore({ status: () => status, onWorkEnded: () => {} });
    // Nothing started from the page yet: bring the game up to date.
    await ops.getState().retry();
    await ops.getState().run("RepairGamePacks");
    await ops.getState().retry();
    status = { state: "READY", message: "Update paused", paused: true };
    await ops.getState().retry();
    expect(calls.map(([n]) => n)).toEqual(["DownloadGamePacks", "RepairGamePacks", "RepairGamePacks", "ResumeGameUpdate"]);
    expect(calls[0][1]).toEqual([expect.stringMatching(/\/channels\/stable\/game\/game_manifest\.json$/)]);
  });

  it("repeats a verify as a verify, with the manifest URL", async () => {
    const calls = stubBridge({ VerifyGameFiles: () => null });
    const ops = createOperationStore({ status: () => ({ state: "ERROR", reason: "The disk could not be read", nextStep: "Retry" }), onWorkEnded: () => {} });
    await ops.getState().run("VerifyGameFiles");
    await ops.getState().retry();
    expect(calls).toEqual([
      ["VerifyGameFiles", [expect.stringMatching(/\/channels\/stable\/game\/game_manifest\.json$/)]],
      ["VerifyGameFiles", [expect.stringMatching(/\/channels\/stable\/game\/game_manifest\.json$/)]],
    ]);
  });

  it("leaves a failed operation to the status: no error of its own", async () => {
    stubBridge({ DownloadGamePacks: () => Promise.reject(new Error("update already running")) });
    const ops = createOperationStore({ status: () => null, onWorkEnded: () => {} });
    await expect(ops.getState().run("DownloadGamePacks")).resolves.toBeUndefined();
    expect(ops.getState().error).toBeNull();
  });
});

describe("pause, cancel and resume", () => {
  it("marks the stop as under way until the work ends", async () => {
    stubBridge({ CancelGameUpdate: () => null });
    const source = statusSource({ state: "DOWNLOADING_GAME", progress: 0.2 });
    const ops = createOperationStore({ status: () => source.getState().status, onWorkEnded: () => {} });
    const stopWatch = ops.watch(source);
    await ops.getState().stop();
    expect(ops.getState().stopping).toBe(true);
    source.setState({ status: { state: "DOWNLOADING_GAME", progress: 0.3 } });
    expect(ops.getState().stopping).toBe(true);
    source.setState({ status: { state: "READY", message: "Update paused", paused: true } });
    expect(ops.getState().stopping).toBe(false);
    stopWatch();
  });

  it.each([
    ["a refused pause is said", "stop", "CancelGameUpdate", null, "Could not stop the update: nothing to cancel"],
    ["a refused resume is said", "resume", "ResumeGameUpdate", null, "Could not resume the update: nothing to resume"],
    // The failure already shows with its reason and next step; a second text would repeat it.
    ["a resume that failed with a reason in the status says nothing more", "resume", "ResumeGameUpdate", { state: "ERROR", reason: "The disk is full" }, null],
  ] as const)("%s", async (_name, action, op, status, error) => {
    const text = op === "CancelGameUpdate" ? "nothing to cancel" : "nothing to resume";
    stubBridge({ [op]: () => Promise.reject(new Error(text)) });
    const ops = createOperationStore({ status: () => status, onWorkEnded: () => {} });
    await ops.getState()[action]();
    expect(ops.getState().error).toBe(error);
    expect(ops.getState().stopping).toBe(false);
  });
});

describe("the end of a game operation", () => {
  it.each<[string, LauncherState[], number]>([
    ["an update that ends ready", ["CHECKING_GAME_UPDATE", "DOWNLOADING_GAME", "APPLYING_GAME", "READY"], 1],
    ["an update that fails", ["DOWNLOADING_GAME", "ERROR"], 1],
    ["a check that finds nothing to do", ["CHECKING_GAME_UPDATE", "READY"], 1],
    ["two operations", ["DOWNLOADING_GAME", "READY", "EXTRACTING_GAME", "READY"], 2],
    ["a verify that mends two files", ["CHECKING_GAME_UPDATE", "VERIFYING_GAME", "DOWNLOADING_GAME", "APPLYING_GAME", "READY"], 1],
    // Start-up and the launcher's own check say nothing about the game's files.
    ["the launcher's own work", ["BOOT", "ENSURING_FOLDERS", "READY", "CHECKING_MINI_UPDATE", "READY"], 0],
    ["ready records repeated", ["READY", "READY"], 0],
  ])("%s takes the stored health %i time(s)", (_name, states, times) => {
    const source = statusSource();
    const ended = vi.fn();
    const ops = createOperationStore({ status: () => source.getState().status, onWorkEnded: ended });
    const stop = ops.watch(source);
    for (const state of states) source.setState({ status: { state } });
    expect(ended).toHaveBeenCalledTimes(times);
    stop();
    source.setState({ status: { state: "DOWNLOADING_GAME" } });
    source.setState({ status: { state: "READY" } });
    expect(ended).toHaveBeenCalledTimes(times);
  });
});

describe("the game folder", () => {
  // The picker answers the folder in force afterwards: the one picked, or the old one on a cancel.
  it.each<[string, string, string[], string | null]>([
    ["a new folder: its drive's room is asked for", "/mnt/games/Vessa", ["GetGameFolder", "ChooseGameFolder", "CheckForGameUpdate"], "/mnt/games/Vessa"],
    ["a cancelled picker keeps the old folder and asks nothing more", "/home/player/Vessa/game", ["GetGameFolder", "ChooseGameFolder"], "/home/player/Vessa/game"],
  ])("%s", async (_name, answer, names, folder) => {
    const calls = stubBridge({
      GetGameFolder: () => "/home/player/Vessa/game",
      ChooseGameFolder: () => answer,
      CheckForGameUpdate: () => ({ available: true, version: "1.0.0", downloadBytes: 10, note: "" }),
    });
    const ended = vi.fn();
    const ops = createOperationStore({ status: () => null, onWorkEnded: ended });
    await ops.getState().loadFolder();
    await expect(ops.getState().chooseFolder()).resolves.toBe(folder);
    expect(calls.map(([n]) => n)).toEqual(names);
    expect(ops.getState()).toMatchObject({ folder, error: null, checkNote: null });
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it("says a refused choice and keeps the folder it knew; a failed check of the room is no error", async () => {
    stubBridge({
      GetGameFolder: () => "/home/player/Vessa/game",
      ChooseGameFolder: () => Promise.reject(new Error("the game is installed; uninstall it before choosing another folder")),
    });
    const ops = createOperationStore({ status: () => null, onWorkEnded: () => {} });
    await ops.getState().loadFolder();
    await expect(ops.getState().chooseFolder()).resolves.toBeNull();
    expect(ops.getState()).toMatchObject({ folder: "/home/player/Vessa/game", error: "Could not choose the game folder: the game is installed; uninstall it before choosing another folder" });

    stubBridge({ ChooseGameFolder: () => "/mnt/x", CheckForGameUpdate: () => Promise.reject(new Error("offline")) });
    await expect(ops.getState().chooseFolder()).resolves.toBe("/mnt/x");
    expect(ops.getState()).toMatchObject({ folder: "/mnt/x", error: null });
  });
});

describe("checkForUpdate", () => {
  it.each([
    ["an update found", () => ({ available: true, version: "1.3.0", downloadBytes: 100, note: "" }), null],
    ["nothing new", () => ({ available: false, version: "1.2.3", downloadBytes: 0, note: "" }), "The game is up to date"],
    ["a quiet note", () => ({ available: false, version: "", downloadBytes: 0, note: "Could not check for game updates: the server did not answer" }), "Could not check for game updates: the server did not answer"],
    ["a refused call", () => Promise.reject(new Error("unknown operation CheckForGameUpdate")), "Could not check for game updates: unknown operation CheckForGameUpdate"],
    ["a malformed answer", () => "yes", "Could not check for game updates: invalid update check answer from launcher"],
  ])("%s", async (_name, answer, note) => {
    stubBridge({ CheckForGameUpdate: answer });
    const ops = createOperationStore({ status: () => null, onWorkEnded: () => {} });
    await ops.getState().checkForUpdate();
    expect(ops.getState()).toMatchObject({ checkNote: note, checking: false, error: null });
  });

  it("asks once while a check is under way", async () => {
    let answer!: (v: unknown) => void;
    const calls = stubBridge({ CheckForGameUpdate: () => new Promise((r) => (answer = r)) });
    const ops = createOperationStore({ status: () => null, onWorkEnded: () => {} });
    const first = ops.getState().checkForUpdate();
    expect(ops.getState().checking).toBe(true);
    await ops.getState().checkForUpdate();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    answer({ available: false, version: "1.2.3", downloadBytes: 0, note: "" });
    await first;
    expect(calls).toHaveLength(1);
  });
});
