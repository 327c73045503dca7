import { Bug, ChevronDown, ChevronUp, CircleX, FileText, Info, Trash, TriangleExclamationPoint } from "lucide-react";
import { useMemo, useState, type ComponentType } from "react";
import { filterLogs, useLogStore } from "../stores/logStore";
import type { LogEvent } from "../types";

interface LevelStyle {
  badge: string;
  Icon: ComponentType<{ size?: number; className?: string }>;
}

const LEVEL_STYLES: Record<string, LevelStyle> = {
  debug: { badge: "border-neutral-700 bg-neutral-900/50 text-neutral-300", Icon: Bug },
  info: { badge: "border-neutral-500/70 bg-neutral-900/40 text-neutral-200", Icon: Info },
  warn: { badge: "border-amber-700/40 bg-amber-950/30 text-amber-200", Icon: TriangleExclamationPoint },
  error: { badge: "border-rose-700/40 bg-rose-950/30 text-rose-200", Icon: CircleX },
};

/** The record's time in the web view's locale; the raw number when it is not a valid date. */
export function timeText(ts: number): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return String(ts);
  try {
    return d.toLocaleString();
  } catch {
    return String(ts);
  }
}

function entryKey(e: LogEvent, index: number): string {
  return [e.ts, e.level, e.scope, index].join("-");
}

function LevelBadge({ level }: { level: string }) {
  const style = LEVEL_STYLES[level];
  return (
    <span
      className={`inline-flex shrink-0 items-center gap-1.5 rounded-[6px] border px-2 py-0.5 text-[10px] leading-3 font-extrabold ${
        style ? style.badge : "border-neutral-800"
      }`}
      data-testid="level-badge"
    >
      {style ? <style.Icon size={12} /> : null}
      {level.toUpperCase()}
    </span>
  );
}

function LogEntry({ entry, expanded, onToggle }: { entry: LogEvent; expanded: boolean; onToggle: () => void }) {
  const hasDetail = typeof entry.detail === "string" && entry.detail !== "";
  const hasMeta = entry.meta !== undefined;
  return (
    <li className="border-b border-neutral-900 last:border-b-0">
      <button
        type="button"
        className="block w-full cursor-pointer px-4 py-2.5 text-left hover:bg-white/5"
        aria-expanded={expanded}
        onClick={onToggle}
        data-testid="log-entry"
      >
        <div className="flex min-w-0 items-center gap-2.5">
          <LevelBadge level={entry.level} />
          <span className="min-w-0 shrink truncate rounded-[6px] border border-neutral-800 bg-black/40 px-2 py-0.5 text-[10px] leading-3 text-neutral-300">
            {entry.scope}
          </span>
          <span className="shrink-0 text-[10px] leading-3 text-neutral-500 tabular-nums">{timeText(entry.ts)}</span>
          <span className="min-w-0 flex-1 truncate text-[12px] leading-4 text-neutral-100">{entry.msg}</span>
          {expanded ? (
            <ChevronUp size={14} className="shrink-0 text-neutral-500" aria-hidden="true" />
          ) : (
            <ChevronDown size={14} className="shrink-0 text-neutral-500" aria-hidden="true" />
          )}
        </div>
        {expanded ? (
          <div className="mt-2 rounded-[12px] border border-neutral-900 bg-black/30 p-2.5" data-testid="log-details">
            {hasDetail ? (
              <pre className="font-mono text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-300">{entry.detail}</pre>
            ) : null}
            {hasMeta ? (
              <pre
                className={`font-mono text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-400 ${hasDetail ? "mt-2" : ""}`}
              >
                {JSON.stringify(entry.meta, null, 2)}
              </pre>
            ) : null}
            {!hasDetail && !hasMeta ? <div className="text-[11px] text-neutral-500">No extra details.</div> : null}
          </div>
        ) : null}
      </button>
    </li>
  );
}

/** Live log records received since the page started. */
export function LogsPage() {
  const logs = useLogStore((s) => s.logs);
  const filters = useLogStore((s) => s.filters);
  const clear = useLogStore((s) => s.clear);
  const shown = useMemo(() => filterLogs(logs, filters), [logs, filters]);
  const [expandedKey, setExpandedKey] = useState<string | null>(null);

  return (
    <div className="vessa-card overflow-hidden">
      <div className="grid grid-cols-[auto_1fr_auto] items-center border-b border-neutral-900 px-4 py-3">
        <div className="flex items-center gap-2">
          <FileText size={14} className="text-neutral-500" aria-hidden="true" />
          <h2 className="text-[12px] leading-4 font-extrabold tracking-[0.14em] text-neutral-300">Logs</h2>
        </div>
        <div />
        <button type="button" className="vessa-btn vessa-btn-danger h-8" onClick={clear}>
          <Trash size={13} aria-hidden="true" />
          Clear
          <span className="font-light text-rose-200 tabular-nums" data-testid="log-count">
            - {shown.length} Items
          </span>
        </button>
      </div>
      <div className="vessa-scroll max-h-[207px] overflow-y-auto">
        {shown.length === 0 ? (
          <div className="flex items-center gap-2 p-4 text-[11px] text-neutral-500">
            <Info size={14} aria-hidden="true" />
            No logs yet.
          </div>
        ) : (
          <ul>
            {shown.map((entry, i) => {
              const key = entryKey(entry, i);
              return (
                <LogEntry
                  key={key}
                  entry={entry}
                  expanded={expandedKey === key}
                  onToggle={() => setExpandedKey((k) => (k === key ? null : key))}
                />
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
