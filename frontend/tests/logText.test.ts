import { describe, expect, it } from "vitest";
import { logLine, logLines, plainMessage } from "../src/lib/logText";
import type { LogRow } from "../src/stores/logStore";

describe("log texts for players", () => {
  it.each([
    ["Mini manifest download failed", "Could not download the launcher update information"],
    ["Mini manifest blocked by allowlist", "Launcher update information from an untrusted address was refused"],
    ["Game health check failed", "Game files are missing"],
    ["Launcher started", "Launcher started"],
    ["toString", "toString"],
  ])("%s", (msg, shown) => {
    expect(plainMessage(msg)).toBe(shown);
  });

  it("copies records as the log file's JSON lines, without the page's own numbering", () => {
    const rows: LogRow[] = [
      { seq: 4, ts: 1, level: "warn", scope: "mini_update", msg: "m", detail: "d", meta: { url: "https://h/<x>" } },
      { seq: 5, ts: 2, level: "info", scope: "launcher", msg: "line\nbreak", detail: "", meta: {} },
    ];
    expect(logLine(rows[0])).toBe('{"ts":1,"level":"warn","scope":"mini_update","msg":"m","detail":"d","meta":{"url":"https://h/<x>"}}');
    const lines = logLines(rows);
    expect(lines.endsWith("\n")).toBe(true);
    expect(lines.trimEnd().split("\n").map((l) => JSON.parse(l) as unknown)).toEqual([
      { ts: 1, level: "warn", scope: "mini_update", msg: "m", detail: "d", meta: { url: "https://h/<x>" } },
      { ts: 2, level: "info", scope: "launcher", msg: "line\nbreak" },
    ]);
  });
});
