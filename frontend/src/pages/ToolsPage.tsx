import { ChevronDown, ChevronUp, FolderOpen, Trash2 } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { call } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FailureNotice } from "../components/FailureNotice";
import { OperationButtons } from "../components/OperationButtons";
import { useNow } from "../hooks/useNow";
import { diskNeedText } from "../lib/home";
import { isBusy } from "../lib/launch";
import { failureOf, operationControls } from "../lib/operations";
import { progressView } from "../lib/progress";
import { pillClassForState } from "../lib/tools";
import { useGameStore } from "../stores/gameStore";
import { useOperationStore } from "../stores/operationStore";
import { useRun, useStatus } from "../stores/statusStore";

const BUSY_TITLE = "Available when the running operation ends";

/** The game folder's path, asked once per visit; paths are shown only here, under Details. */
function useGameFolder(refreshKey: unknown): [string | null, (f: string | null) => void] {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    call("GetGameFolder").then(
      (f) => alive && setFolder(typeof f === "string" && f !== "" ? f : null),
      () => alive && setFolder(null),
    );
    return () => {
      alive = false;
    };
  }, [refreshKey]);
  return [folder, setFolder];
}

/** Install, update, repair or remove the game, follow the operation, and pause, resume or cancel it. */
export function ToolsPage() {
  const status = useStatus();
  const runMemory = useRun();
  const health = useGameStore((s) => s.health);
  const run = useOperationStore((s) => s.run);
  const retry = useOperationStore((s) => s.retry);
  const uninstall = useOperationStore((s) => s.uninstall);
  const chooseFolder = useOperationStore((s) => s.chooseFolder);
  const controlError = useOperationStore((s) => s.error);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const controls = operationControls(status);
  const failure = failureOf(status);
  const view = progressView(status, health, runMemory, now);
  const installed = Boolean(status?.installedVersion) || health?.ok === true;
  const [asking, setAsking] = useState(false);
  const [details, setDetails] = useState(false);
  const detailsId = useId();
  const [folder, setFolder] = useGameFolder(`${status?.installedVersion ?? ""}|${health?.ok ? 1 : 0}`);
  const working = isBusy(status);
  // While work runs or after a failure the back end's own message tells the step; otherwise the state in words.
  const message = status && (working || failure) ? (status.message ?? "") : status ? view.words : "Waiting\u2026";
  const disk = installed ? null : diskNeedText(status);
  const pct = view.operation;

  return (
    <div className="vessa-card p-5">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className={pillClassForState(status?.state)} data-testid="status-pill" data-state={status?.state ?? "BOOT"}>
              {view.words}
            </span>
            {status?.launcherVersion ? <span className="text-[12px] text-neutral-400">v{status.launcherVersion}</span> : null}
            {status?.gameBuild ? <span className="text-[12px] text-neutral-400">Game {status.gameBuild}</span> : null}
            {!status?.gameBuild ? (
              <span className="text-[12px] text-neutral-400" data-testid="tools-installed">
                {status?.installedVersion ? `Installed: ${status.installedVersion}` : installed ? "" : "Not installed"}
              </span>
            ) : null}
          </div>
          <div className="mt-2 truncate text-[14px] leading-5 font-semibold text-neutral-100" data-testid="status-message">
            {message}
          </div>
        </div>
        <div className="flex shrink-0 flex-wrap justify-end gap-2">
          <OperationButtons controls={controls} />
          {/* Held back, visibly, while work runs: the back end would refuse a second operation anyway. */}
          <button
            type="button"
            className="vessa-btn vessa-btn-primary"
            disabled={!controls.canStart}
            title={controls.canStart ? undefined : BUSY_TITLE}
            onClick={() => void run("DownloadGamePacks")}
          >
            {installed ? "Update" : "Install"}
          </button>
          <button
            type="button"
            className="vessa-btn vessa-btn-warning"
            disabled={!controls.canStart}
            title={controls.canStart ? undefined : BUSY_TITLE}
            onClick={() => void run("RepairGamePacks")}
          >
            Repair
          </button>
        </div>
      </div>

      {failure ? (
        <div className="mt-4">
          <FailureNotice failure={failure} playable={status?.playable === true} onRetry={() => void retry()} />
        </div>
      ) : null}
      {controlError ? (
        <div role="alert" className="mt-3 text-[12px] leading-4 font-semibold text-rose-300">
          {controlError}
        </div>
      ) : null}

      <div className="mt-4">
        <div className="flex items-center justify-between text-[11px] leading-4 font-bold text-neutral-300">
          <span data-testid="operation-label">{view.operationLabel}</span>
          <span className="text-neutral-400 tabular-nums" data-testid="operation-pct">
            {pct === null ? "\u2026" : `${Math.round(pct)}%`}
          </span>
        </div>
        <div
          className="relative mt-2 h-3 overflow-hidden rounded-[6px] border border-neutral-800 bg-black/40"
          role="progressbar"
          aria-label={view.operationLabel}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={pct === null ? undefined : Math.round(pct)}
          data-indeterminate={pct === null || undefined}
        >
          {pct === null ? <div className="vessa-bar-indeterminate" /> : <div className="vessa-bar h-full" style={{ width: `${pct}%` }} />}
        </div>
        {view.figures ? (
          <div className="mt-2 text-[12px] leading-4 text-neutral-400 tabular-nums" data-testid="transfer-line">
            {view.figures}
          </div>
        ) : null}
        {disk ? (
          <div className="mt-2 text-[12px] leading-4 text-neutral-400 tabular-nums" data-testid="disk-need">
            {disk}
          </div>
        ) : null}
      </div>

      <div className="mt-4 flex flex-wrap items-center gap-2 border-t border-neutral-800 pt-3">
        {!installed ? (
          <button type="button" className="vessa-btn" disabled={!controls.canStart} onClick={() => void chooseFolder().then((f) => f && setFolder(f))}>
            <FolderOpen size={14} aria-hidden="true" />
            Choose game folder
          </button>
        ) : null}
        {installed ? (
          <button type="button" className="vessa-btn vessa-btn-danger" disabled={!controls.canStart} title={controls.canStart ? undefined : BUSY_TITLE} onClick={() => setAsking(true)}>
            <Trash2 size={14} aria-hidden="true" />
            Uninstall game
          </button>
        ) : null}
        <button type="button" className="vessa-btn ml-auto" aria-expanded={details} aria-controls={details ? detailsId : undefined} onClick={() => setDetails((d) => !d)}>
          Details
          {details ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        </button>
      </div>
      {details ? (
        <dl id={detailsId} className="mt-2 grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-[12px] leading-4 text-neutral-300" data-testid="tools-details">
          <dt className="font-semibold">Game folder</dt>
          <dd className="break-all select-text" data-testid="game-folder">
            {folder ?? "Unknown"}
          </dd>
          {status?.detail ? (
            <>
              <dt className="font-semibold">Detail</dt>
              <dd className="break-words select-text">{status.detail}</dd>
            </>
          ) : null}
        </dl>
      ) : null}

      {asking ? (
        <ConfirmDialog
          title="Uninstall the game?"
          message="The game's files, its install records and the downloaded packs are deleted. Your settings stay."
          confirmLabel="Uninstall"
          cancelLabel="Keep the game"
          onConfirm={() => {
            setAsking(false);
            void uninstall();
          }}
          onCancel={() => setAsking(false)}
        />
      ) : null}
    </div>
  );
}
