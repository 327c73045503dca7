import { describe, expect, it } from "vitest";
import { createLogStore, filterLogs, LOG_CAP } from "../src/stores/logStore";
import type { LogEvent } from "../src/types";

const ev = (i: number, extra: Partial<LogEvent> = {}): LogEvent => ({ ts: 1_700_000_000_000 + i, level: "info", scope: "launcher", msg: `m${i}`, ...extra });

describe("LogStore", () => {
  it("keeps at most 700 entries, dropping the oldest, in arrival order", () => {
    const store = createLogStore();
    for (let i = 0; i < LOG_CAP + 5; i++) store.getState().push(ev(i));
    const logs = store.getState().logs;
    expect(LOG_CAP).toBe(700);
    expect(logs).toHaveLength(700);
    expect(logs[0].msg).toBe("m5");
    expect(logs[699].msg).toBe("m704");
    expect(logs.every((e, i) => i === 0 || e.ts > logs[i - 1].ts)).toBe(true);
  });

  it("numbers entries in arrival order; the numbers stay with them when the cap drops the oldest", () => {
    const store = createLogStore();
    for (let i = 0; i < LOG_CAP; i++) store.getState().push(ev(i));
    const before = store.getState().logs[1];
    store.getState().push(ev(LOG_CAP));
    const after = store.getState().logs[0];
    expect(after.msg).toBe(before.msg);
    expect(after.seq).toBe(before.seq);
    store.getState().clear();
    store.getState().push(ev(9999));
    expect(store.getState().logs[0].seq).toBe(LOG_CAP + 1); // never reused after a clear
  });

  it("empties on clear and fills again from the start", () => {
    const store = createLogStore();
    store.getState().push(ev(1));
    store.getState().push(ev(2));
    store.getState().clear();
    expect(store.getState().logs).toEqual([]);
    store.getState().push(ev(3));
    expect(store.getState().logs.map((e) => e.msg)).toEqual(["m3"]);
  });

  it("overlays filters member by member", () => {
    const store = createLogStore();
    store.getState().setFilters({ level: "warn" });
    store.getState().setFilters({ q: "x" });
    expect(store.getState().filters).toEqual({ level: "warn", q: "x" });
  });
});

describe("filterLogs", () => {
  const logs: LogEvent[] = [
    ev(1, { level: "info", scope: "launcher", msg: "Launcher started", meta: { version: "1.0.0" } }),
    ev(2, { level: "warn", scope: "mini_update", msg: "Mini manifest blocked by allowlist", meta: { url: "https://Evil.example/x" } }),
    ev(3, { level: "error", scope: "download", msg: "Launcher download failed", detail: "HTTP 404 Not Found" }),
    ev(4, { level: "warn", scope: "launcher", msg: "Game health check failed", detail: "game dir: /g" }),
  ];
  const msgs = (f: Parameters<typeof filterLogs>[1]) => filterLogs(logs, f).map((e) => e.ts - 1_700_000_000_000);

  it.each([
    ["empty filters", {}, [1, 2, 3, 4]],
    ["blank query", { q: "   " }, [1, 2, 3, 4]],
    ["level", { level: "warn" }, [2, 4]],
    ["scope", { scope: "launcher" }, [1, 4]],
    ["level and scope", { level: "warn", scope: "launcher" }, [4]],
    ["query in msg, any case", { q: "  LAUNCHER " }, [1, 3]],
    ["query in detail", { q: "404" }, [3]],
    ["query in meta JSON", { q: "evil.example" }, [2]],
    ["query matching meta keys", { q: '"version"' }, [1]],
    ["level with no match", { level: "debug" }, []],
  ])("%s", (_name, filters, expected) => {
    expect(msgs(filters)).toEqual(expected);
  });
});
