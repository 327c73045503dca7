import { Bug, Check, ChevronDown, ChevronUp, CircleX, Copy, FileText, FolderOpen, Info, Trash, TriangleExclamationPoint } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ComponentType, type KeyboardEvent } from "react";
import { call, errorText } from "../bridge";
import { copyText } from "../lib/clipboard";
import { logLine, logLines, plainMessage, timeText } from "../lib/logText";
import { filterLogs, useLogStore, type LogRow } from "../stores/logStore";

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

/** How long a button says "Copied" after a copy. */
const COPIED_MS = 1500;

/**
 * A copy action with its own short-lived confirmation. The outcome is also
 * announced to assistive technology through the button's label.
 */
function useCopy(): [state: "idle" | "copied" | "failed", copy: (text: string) => void] {
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    copyText(text).then(
      () => setState("copied"),
      () => setState("failed"),
    );
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState("idle"), COPIED_MS);
  };
  return [state, copy];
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
      {style ? <style.Icon size={12} aria-hidden="true" /> : null}
      {level.toUpperCase()}
    </span>
  );
}

const ICON_BUTTON =
  "flex h-6 w-6 shrink-0 cursor-pointer items-center justify-center rounded-[6px] text-neutral-300 hover:bg-white/10 hover:text-white focus-visible:outline-2 focus-visible:outline-vessa-teal";

function LogEntry({ entry, expanded, onToggle }: { entry: LogRow; expanded: boolean; onToggle: () => void }) {
  const [copied, copy] = useCopy();
  const hasDetail = typeof entry.detail === "string" && entry.detail !== "";
  const hasMeta = entry.meta !== undefined;
  const shownMsg = plainMessage(entry.msg);
  const detailsId = `log-details-${entry.seq}`;
  return (
    <li className="border-b border-neutral-900 px-4 py-2.5 last:border-b-0 hover:bg-white/5" data-testid="log-entry">
      <div className="flex min-w-0 items-center gap-2.5">
        <LevelBadge level={entry.level} />
        <span className="min-w-0 shrink truncate rounded-[6px] border border-neutral-800 bg-black/40 px-2 py-0.5 text-[10px] leading-3 text-neutral-300">
          {entry.scope}
        </span>
        <span className="shrink-0 text-[10px] leading-3 text-neutral-400 tabular-nums">{timeText(entry.ts)}</span>
        <span className="min-w-0 flex-1 truncate text-[12px] leading-4 text-neutral-100" title={shownMsg} data-testid="log-message">
          {shownMsg}
        </span>
        <button
          type="button"
          className={ICON_BUTTON}
          aria-label={copied === "copied" ? "Copied" : copied === "failed" ? "Copy failed" : "Copy"}
          title="Copy this entry"
          onClick={() => copy(logLine(entry))}
          data-testid="log-copy"
        >
          {copied === "copied" ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className={ICON_BUTTON}
          aria-expanded={expanded}
          aria-controls={detailsId}
          aria-label={expanded ? "Hide details" : "Show details"}
          onClick={onToggle}
          data-testid="log-toggle"
        >
          {expanded ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        </button>
      </div>
      {expanded ? (
        <div id={detailsId} className="mt-2 rounded-[12px] border border-neutral-900 bg-black/30 p-2.5 select-text" data-testid="log-details">
          {hasDetail ? (
            <pre className="font-mono text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-300">{entry.detail}</pre>
          ) : null}
          {hasMeta ? (
            <pre className={`font-mono text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-400 ${hasDetail ? "mt-2" : ""}`}>
              {JSON.stringify(entry.meta, null, 2)}
            </pre>
          ) : null}
          {!hasDetail && !hasMeta ? <p className="text-[11px] text-neutral-400">No extra details.</p> : null}
          {shownMsg !== entry.msg ? (
            <p className="mt-2 text-[11px] text-neutral-400" data-testid="log-original">
              Logged as: <span className="font-mono">{entry.msg}</span>
            </p>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

/** Live log records received since the page started. */
export function LogsPage() {
  const logs = useLogStore((s) => s.logs);
  const filters = useLogStore((s) => s.filters);
  const clear = useLogStore((s) => s.clear);
  const shown = useMemo(() => filterLogs(logs, filters), [logs, filters]);
  const [expanded, setExpanded] = useState<number | null>(null);
  const [copiedAll, copyAll] = useCopy();
  const [folderError, setFolderError] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  const [folderNote, setFolderNote] = useState<string | null>(null);
  const [folderPath, setFolderPath] = useState<string | null>(null);
  const openFolder = () => {
    setFolderError(null);
    setFolderNote(null);
    // Where no file manager answers, asking opens nothing visible: the page says what it asked and where
    // the folder is, so it can be found by hand.
    const withPath = () =>
      call("GetPaths").then(
        (p) => {
          const data = (p as { data?: unknown } | null)?.data;
          setFolderPath(typeof data === "string" && data !== "" ? `${data}${data.includes("\\") ? "\\" : "/"}logs` : null);
        },
        () => setFolderPath(null),
      );
    call("OpenLogFolder").then(
      () => {
        setFolderNote("Asked the desktop to open the log folder. If no window opened, the folder is:");
        void withPath();
      },
      (err: unknown) => {
        setFolderError(`Could not open the log folder: ${errorText(err)}`);
        void withPath();
      },
    );
  };

  // Select-all inside the list takes the log text only, not the whole window.
  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a" && list.current) {
      e.preventDefault();
      const range = document.createRange();
      range.selectNodeContents(list.current);
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
    }
  };

  return (
    <div className="vessa-card overflow-hidden">
      <div className="flex items-center gap-2 border-b border-neutral-900 px-4 py-3">
        <FileText size={14} className="text-neutral-400" aria-hidden="true" />
        <h2 className="mr-auto text-[12px] leading-4 font-extrabold tracking-[0.14em] text-neutral-300">Logs</h2>
        <button type="button" className="vessa-btn h-8" onClick={() => copyAll(logLines(shown))} disabled={shown.length === 0}>
          {copiedAll === "copied" ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
          {copiedAll === "copied" ? "Copied" : copiedAll === "failed" ? "Copy failed" : "Copy all"}
        </button>
        <button type="button" className="vessa-btn h-8" onClick={openFolder}>
          <FolderOpen size={13} aria-hidden="true" />
          Open log folder
        </button>
        <button type="button" className="vessa-btn vessa-btn-danger h-8" onClick={clear}>
          <Trash size={13} aria-hidden="true" />
          Clear
          <span className="font-light text-rose-100 tabular-nums" data-testid="log-count">
            - {shown.length} Items
          </span>
        </button>
      </div>
      {folderError ? (
        <p role="alert" className="border-b border-neutral-900 px-4 py-2 text-[11px] text-rose-200">
          {folderError}
        </p>
      ) : null}
      {folderNote || (folderError && folderPath) ? (
        <div className="flex items-center gap-2 border-b border-neutral-900 px-4 py-2 text-[11px] text-neutral-200" data-testid="log-folder-note">
          <span className="min-w-0 flex-1 break-all select-text">
            {folderNote ? `${folderNote} ` : "The folder is: "}
            {folderPath ? <code data-testid="log-folder-path">{folderPath}</code> : null}
          </span>
          {folderPath ? (
            <button type="button" className="vessa-btn h-7" onClick={() => void copyText(folderPath)}>
              Copy path
            </button>
          ) : null}
        </div>
      ) : null}
      <div
        ref={list}
        className="vessa-scroll max-h-[207px] overflow-y-auto select-text focus-visible:outline-2 focus-visible:outline-vessa-teal"
        tabIndex={0}
        role="region"
        aria-label="Log entries"
        onKeyDown={onListKey}
      >
        {shown.length === 0 ? (
          <div className="flex items-center gap-2 p-4 text-[11px] text-neutral-400">
            <Info size={14} aria-hidden="true" />
            No logs yet.
          </div>
        ) : (
          <ul>
            {shown.map((entry) => (
              <LogEntry
                key={entry.seq}
                entry={entry}
                expanded={expanded === entry.seq}
                onToggle={() => setExpanded((k) => (k === entry.seq ? null : entry.seq))}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
