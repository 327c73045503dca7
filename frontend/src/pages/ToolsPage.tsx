import { FailureNotice } from "../components/FailureNotice";
import { OperationButtons } from "../components/OperationButtons";
import { useNow } from "../hooks/useNow";
import { failureOf, operationControls } from "../lib/operations";
import { isIndeterminate, pillClassForState, progressPercent, transferLine } from "../lib/tools";
import { useOperationStore } from "../stores/operationStore";
import { useStatus } from "../stores/statusStore";

const BUSY_TITLE = "Available when the running operation ends";

/** Install, update or repair the game, follow the operation, and pause, resume or cancel it. */
export function ToolsPage() {
  const status = useStatus();
  const run = useOperationStore((s) => s.run);
  const retry = useOperationStore((s) => s.retry);
  const controlError = useOperationStore((s) => s.error);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const controls = operationControls(status);
  const failure = failureOf(status);
  const indeterminate = isIndeterminate(status);
  const n = progressPercent(status);
  const line = transferLine(status, now);
  const state = status ? status.state : "BOOT";

  return (
    <div className="vessa-card p-5">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className={pillClassForState(status?.state)} data-testid="status-pill">
              {state}
            </span>
            {status?.launcherVersion ? <span className="text-[12px] text-neutral-400">v{status.launcherVersion}</span> : null}
            {status?.gameBuild ? <span className="text-[12px] text-neutral-400">Game {status.gameBuild}</span> : null}
          </div>
          <div className="mt-2 truncate text-[14px] leading-5 font-semibold text-neutral-100" data-testid="status-message">
            {status ? (status.message ?? "") : "Waiting\u2026"}
          </div>
        </div>
        <div className="flex shrink-0 gap-2">
          <OperationButtons controls={controls} />
          {/* Held back, visibly, while work runs: the back end would refuse a second operation anyway. */}
          <button
            type="button"
            className="vessa-btn vessa-btn-primary"
            disabled={!controls.canStart}
            title={controls.canStart ? undefined : BUSY_TITLE}
            onClick={() => void run("DownloadGamePacks")}
          >
            Download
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
          <span>Operation progress</span>
          <span className="text-neutral-400 tabular-nums" data-testid="operation-pct">
            {indeterminate ? "\u2026" : `${n}%`}
          </span>
        </div>
        <div
          className="relative mt-2 h-3 overflow-hidden rounded-[6px] border border-neutral-800 bg-black/40"
          role="progressbar"
          aria-label="Operation progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={indeterminate ? undefined : n}
          data-indeterminate={indeterminate || undefined}
        >
          {indeterminate ? <div className="vessa-bar-indeterminate" /> : <div className="vessa-bar h-full" style={{ width: `${n}%` }} />}
        </div>
        {line ? (
          <div className="mt-2 text-[12px] leading-4 text-neutral-400 tabular-nums" data-testid="transfer-line">
            {line}
          </div>
        ) : null}
      </div>
    </div>
  );
}
