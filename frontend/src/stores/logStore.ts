import { create } from "zustand";
import type { LogEvent } from "../types";

export const LOG_CAP = 700;

export interface LogFilters {
  level?: string;
  scope?: string;
  q?: string;
}

/** A received record with the number it arrived as: a key that stays with it when older ones are dropped. */
export type LogRow = LogEvent & { seq: number };

export interface LogState {
  logs: LogRow[];
  filters: LogFilters;
  push: (entry: LogEvent) => void;
  clear: () => void;
  setFilters: (patch: Partial<LogFilters>) => void;
}

/** Entries that pass the filters, in their original order. */
export function filterLogs<T extends LogEvent>(logs: readonly T[], filters: LogFilters): T[] {
  const q = (filters.q ?? "").trim().toLowerCase();
  return logs.filter((e) => {
    if (filters.level && e.level !== filters.level) return false;
    if (filters.scope && e.scope !== filters.scope) return false;
    if (q === "") return true;
    return (
      e.msg.toLowerCase().includes(q) ||
      (e.detail ?? "").toLowerCase().includes(q) ||
      (e.meta ? JSON.stringify(e.meta).toLowerCase().includes(q) : false)
    );
  });
}

export function createLogStore() {
  let nextSeq = 0;
  return create<LogState>()((set) => ({
    logs: [],
    filters: {},
    push(entry) {
      const row: LogRow = { ...entry, seq: nextSeq++ };
      set((s) => {
        const kept = s.logs.length >= LOG_CAP ? s.logs.slice(s.logs.length - LOG_CAP + 1) : s.logs;
        return { logs: [...kept, row] };
      });
    },
    clear() {
      set({ logs: [] });
    },
    setFilters(patch) {
      set((s) => ({ filters: { ...s.filters, ...patch } }));
    },
  }));
}

export const useLogStore = createLogStore();
