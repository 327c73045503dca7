import { create } from "zustand";
import type { LogEvent } from "../types";

export const LOG_CAP = 700;

export interface LogFilters {
  level?: string;
  scope?: string;
  q?: string;
}

export interface LogState {
  logs: LogEvent[];
  filters: LogFilters;
  push: (entry: LogEvent) => void;
  clear: () => void;
  setFilters: (patch: Partial<LogFilters>) => void;
}

/** Entries that pass the filters, in their original order. */
export function filterLogs(logs: readonly LogEvent[], filters: LogFilters): LogEvent[] {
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
  return create<LogState>()((set) => ({
    logs: [],
    filters: {},
    push(entry) {
      set((s) => {
        const kept = s.logs.length >= LOG_CAP ? s.logs.slice(s.logs.length - LOG_CAP + 1) : s.logs;
        return { logs: [...kept, entry] };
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
