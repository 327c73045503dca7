import { ChevronDown, ChevronUp, FolderOpen, ShieldCheck, Trash2 } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FailureNotice } from "../components/FailureNotice";
import { OperationButtons } from "../components/OperationButtons";
import { useNow } from "../hooks/useNow";
import { diskNeedText } from "../lib/home";
import { isBusy } from "../lib/launch";
import { failureOf, operationControls, type OperationControls } from "../lib/operations";
import { progressView, type ProgressView } from "../lib/progress";
import { pillClassForState } from "../lib/tools";
import { verifyResult, type VerifyResult } from "../lib/verify";
import { useGameStore } from "../stores/gameStore";
import { useOperationStore } from "../stores/operationStore";
import { useRun, useStatus } from "../stores/statusStore";
import type { Status } from "../types";

const BUSY_TITLE = "Available when the running operation ends";
const PAUSED_TITLE = "Available once the paused update is resumed or cancelled";

/** Why a held-back button is held back; undefined when it is not. */
function heldTitle(controls: OperationControls): string | undefined {
  if (controls.canStart) return undefined;
  return controls.resume ? PAUSED_TITLE : BUSY_TITLE;
}

/**
 * Install/Update, Repair and Verify: held back, visibly, while work runs (the back end would refuse a second
 * operation anyway), and not offered at all while a paused run waits for Resume or Cancel.
 */
function StartButtons({ controls, installed }: { controls: OperationControls; installed: boolean }) {
  const run = useOperationStore((s) => s.run);
  const explainId = useId();
  if (controls.resume) return null;
  const held = { disabled: !controls.canStart, title: heldTitle(controls) };
  return (
    <>
      <button type="button" className="vessa-btn vessa-btn-primary" {...held} onClick={() => void run("DownloadGamePacks")}>
        {installed ? "Update" : "Install"}
      </button>
      <button type="button" className="vessa-btn vessa-btn-warning" {...held} onClick={() => void run("RepairGamePacks")}>
        Repair
      </button>
      <button type="button" className="vessa-btn" aria-describedby={explainId} {...held} onClick={() => void run("VerifyGameFiles")}>
        <ShieldCheck size={14} aria-hidden="true" />
        Verify files
      </button>
      {/* Beside the buttons where there is room, else on a line of its own. */}
      <span id={explainId} className="min-w-[200px] flex-1 text-[12px] leading-4 text-neutral-400" data-testid="verify-explain">
        Verify files checks every game file and downloads only what is damaged
      </span>
    </>
  );
}

/** The paths behind the page: the game folder, the files a verify mended, and the full text of the last record. */
function ToolsDetails({ id, folder, verified, detail }: { id: string; folder: string | null; verified: VerifyResult | null; detail: string | undefined }) {
  return (
    <dl id={id} className="mt-2 grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-[12px] leading-4 text-neutral-300" data-testid="tools-details">
      <dt className="font-semibold">Game folder</dt>
      <dd className="break-all select-text" data-testid="game-folder">
        {folder ?? "Unknown"}
      </dd>
      {verified && verified.paths.length > 0 ? (
        <>
          <dt className="font-semibold">Repaired files</dt>
          <dd className="vessa-scroll max-h-[84px] overflow-y-auto break-all whitespace-pre-line select-text" data-testid="verify-paths">
            {verified.paths.join("\n")}
          </dd>
        </>
      ) : detail && !verified ? (
        <>
          <dt className="font-semibold">Detail</dt>
          <dd className="break-words select-text">{detail}</dd>
        </>
      ) : null}
    </dl>
  );
}

/** The step in words, the whole message wrapped (the buttons have a row of their own, so nothing cuts it short), and
 * the versions. */
function StatusHeading({ status, words, message, installed }: { status: Status | null; words: string; message: string; installed: boolean }) {
  return (
    <div className="flex items-start gap-3">
      <div className="shrink-0">
        <span className={pillClassForState(status?.state)} data-testid="status-pill" data-state={status?.state ?? "BOOT"}>
          {words}
        </span>
      </div>
      <div className="min-w-0 flex-1 pt-0.5 text-[14px] leading-5 font-semibold break-words text-neutral-100" data-testid="status-message">
        {message}
      </div>
      <div className="flex shrink-0 gap-2 pt-[3px] text-[12px] leading-4 text-neutral-400">
        {status?.launcherVersion ? <span>v{status.launcherVersion}</span> : null}
        {status?.gameBuild ? <span>Game {status.gameBuild}</span> : null}
        {!status?.gameBuild ? (
          <span data-testid="tools-installed">{status?.installedVersion ? `Installed: ${status.installedVersion}` : installed ? "" : "Not installed"}</span>
        ) : null}
      </div>
    </div>
  );
}

/** The one bar of the step under way, its figures, and the room an install needs. */
function OperationProgress({ view, disk }: { view: ProgressView; disk: string | null }) {
  const pct = view.operation;
  return (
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
  );
}

/** Install, update, repair, verify or remove the game, follow the operation, and pause, resume or cancel it. */
export function ToolsPage() {
  const status = useStatus();
  const runMemory = useRun();
  const health = useGameStore((s) => s.health);
  const retry = useOperationStore((s) => s.retry);
  const uninstall = useOperationStore((s) => s.uninstall);
  const chooseFolder = useOperationStore((s) => s.chooseFolder);
  const loadFolder = useOperationStore((s) => s.loadFolder);
  const folder = useOperationStore((s) => s.folder);
  const controlError = useOperationStore((s) => s.error);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const controls = operationControls(status);
  const failure = failureOf(status);
  const verified = verifyResult(status);
  const view = progressView(status, health, runMemory, now);
  const installed = Boolean(status?.installedVersion) || health?.ok === true;
  const [asking, setAsking] = useState(false);
  const [details, setDetails] = useState(false);
  const detailsId = useId();
  // The folder is asked once per visit, and again when the game comes or goes.
  const folderKey = `${status?.installedVersion ?? ""}|${health?.ok ? 1 : 0}`;
  useEffect(() => void loadFolder(), [folderKey, loadFolder]);
  const working = isBusy(status);
  // While work runs or after a failure the back end's own message tells the step, after a verify its result;
  // otherwise the state in words.
  const message = status && (working || failure) ? (status.message ?? "") : verified ? verified.text : status ? view.words : "Waiting\u2026";
  const disk = installed ? null : diskNeedText(status);

  return (
    <div className="vessa-card p-5">
      <StatusHeading status={status} words={view.words} message={message} installed={installed} />
      <div className="mt-3 flex flex-wrap items-center gap-2" data-testid="tools-actions">
        <OperationButtons controls={controls} />
        <StartButtons controls={controls} installed={installed} />
      </div>

      {failure ? (
        <div className="mt-3">
          <FailureNotice failure={failure} playable={status?.playable === true} onRetry={() => void retry()} />
        </div>
      ) : null}
      {controlError ? (
        <div role="alert" className="mt-3 text-[12px] leading-4 font-semibold text-rose-300">
          {controlError}
        </div>
      ) : null}

      <OperationProgress view={view} disk={disk} />

      <div className="mt-4 flex flex-wrap items-center gap-2 border-t border-neutral-800 pt-3">
        {!installed ? (
          <button type="button" className="vessa-btn" disabled={!controls.canStart} title={heldTitle(controls)} onClick={() => void chooseFolder()}>
            <FolderOpen size={14} aria-hidden="true" />
            Choose game folder
          </button>
        ) : null}
        {installed ? (
          <button type="button" className="vessa-btn vessa-btn-danger" disabled={!controls.canStart} title={heldTitle(controls)} onClick={() => setAsking(true)}>
            <Trash2 size={14} aria-hidden="true" />
            Uninstall game
          </button>
        ) : null}
        <button type="button" className="vessa-btn ml-auto" aria-expanded={details} aria-controls={details ? detailsId : undefined} onClick={() => setDetails((d) => !d)}>
          Details
          {details ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        </button>
      </div>
      {details ? <ToolsDetails id={detailsId} folder={folder} verified={verified} detail={status?.detail} /> : null}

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
