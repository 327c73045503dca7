// The page and the back end are built from one tree; these checks read the back end's sources so a name
// changed on one side only fails here instead of leaving a status member or an operation silently unread.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, expectTypeOf, it } from "vitest";
import { call, type BridgeCall } from "../src/bridge";
import { asStatus } from "../src/lib/records";
import { LAUNCHER_STATES, STATUS_FIELDS, type Status } from "../src/types";

const CORE = join(__dirname, "..", "..", "src", "core");
const source = (path: string) => readFileSync(join(CORE, path), "utf8");
const matches = (text: string, re: RegExp) => [...text.matchAll(re)];

// Every operation the page calls, once; `satisfies` makes the type check fail when one is missing or unknown.
const PAGE_OPERATIONS = {
  GetStatus: true,
  GetPaths: true,
  GetGameHealth: true,
  CheckGameHealth: true,
  StartGame: true,
  DownloadGamePacks: true,
  RepairGamePacks: true,
  VerifyGameFiles: true,
  CancelGameUpdate: true,
  ResumeGameUpdate: true,
  DiscardGameUpdate: true,
  UninstallGame: true,
  GetGameFolder: true,
  ChooseGameFolder: true,
  CheckForGameUpdate: true,
  SetDownloadSpeedLimit: true,
  GetReceiveBetaUpdates: true,
  SetReceiveBetaUpdates: true,
  OpenLogFolder: true,
} as const satisfies Record<BridgeCall, true>;

describe("the page and the back end agree", () => {
  it("on the launcher's state names, both ways", () => {
    const backEnd = matches(source("common/status.h"), /inline const LauncherState k\w+ = "([^"]*)";/g).map((m) => m[1]);
    expect(backEnd.length).toBeGreaterThan(0);
    expect([...LAUNCHER_STATES].sort()).toEqual([...backEnd].sort());
  });

  it("on the status members the back end writes and their wire types", () => {
    const kinds: Record<string, string> = { string: "string", number: "number", boolean: "flag" };
    const written = matches(source("common/status.cpp"), /w\.key\("(\w+)"\)\.(string|number|boolean)\(/g)
      .map((m) => [m[1], kinds[m[2]]] as const)
      .filter(([name]) => name !== "state");
    expect(written.length).toBeGreaterThan(0);
    const pageView = written.map(([name]) => [name, (STATUS_FIELDS as Record<string, string>)[name]]);
    expect(pageView).toEqual(written);
  });

  it("on the operations: every one the page calls is in the back end's table", () => {
    const table = new Set(matches(source("app/bridge.cpp"), /add\("(\w+)",/g).map((m) => m[1]));
    expect(Object.keys(PAGE_OPERATIONS).filter((name) => !table.has(name))).toEqual([]);
  });
});

describe("status records", () => {
  it.each([
    ["a state the launcher has", { state: "EXTRACTING_GAME", message: "m" }, { state: "EXTRACTING_GAME", message: "m" }],
    ["a state it does not have", { state: "DANCING", message: "m" }, null],
    ["a state in other letters", { state: "ready" }, null],
    ["no state", { message: "m" }, null],
  ])("%s", (_n, wire, record) => {
    expect(asStatus(wire)).toEqual(record);
  });
});

describe("typed operations", () => {
  it("give each operation its own arguments and result", () => {
    // Checked by the type check only: nothing here runs.
    const never = () => {
      expectTypeOf(call("GetStatus")).resolves.toEqualTypeOf<Status>();
      expectTypeOf(call("GetReceiveBetaUpdates")).resolves.toEqualTypeOf<boolean>();
      expectTypeOf(call("GetGameFolder")).resolves.toEqualTypeOf<string>();
      expectTypeOf(call("SetReceiveBetaUpdates", true)).resolves.toEqualTypeOf<null>();
      // @ts-expect-error the beta choice is a boolean
      void call("SetReceiveBetaUpdates", "yes");
      // @ts-expect-error the speed limit is a number of bytes per second
      void call("SetDownloadSpeedLimit", "1 MB");
      // @ts-expect-error the manifest URL is required
      void call("DownloadGamePacks");
      // @ts-expect-error GetStatus takes no argument
      void call("GetStatus", 1);
      // @ts-expect-error the game settings are a whole record
      void call("StartGame", { windowMode: true });
      // @ts-expect-error not an operation of the launcher
      void call("FormatDisk");
      // @ts-expect-error the health answer is a record, not a flag
      expectTypeOf(call("CheckGameHealth")).resolves.toEqualTypeOf<boolean>();
    };
    expect(typeof never).toBe("function");
  });
});
