import { CircleArrowUp, Download, FolderOpen, RefreshCw, ShieldCheck, Wrench } from "lucide-react";
import { useEffect } from "react";
import { FailureNotice } from "../components/FailureNotice";
import { OperationButtons } from "../components/OperationButtons";
import { useNow } from "../hooks/useNow";
import { homeView, installedVersionOf, type HomeView } from "../lib/home";
import { operationControls } from "../lib/operations";
import { progressView } from "../lib/progress";
import { useGameStore } from "../stores/gameStore";
import { useOperationStore } from "../stores/operationStore";
import { useRun, useStatus } from "../stores/statusStore";
import type { Status } from "../types";

function CheckButton() {
  const checking = useOperationStore((s) => s.checking);
  const checkForUpdate = useOperationStore((s) => s.checkForUpdate);
  return (
    <button type="button" className="vessa-btn" disabled={checking} onClick={() => void checkForUpdate()}>
      <RefreshCw size={14} aria-hidden="true" />
      {checking ? "Checking\u2026" : "Check for updates"}
    </button>
  );
}

function Line({ text, className, testId }: { text: string; className: string; testId: string }) {
  return (
    <div className={`min-w-0 flex-1 text-[13px] leading-5 break-words ${className}`} data-testid={testId}>
      {text}
    </div>
  );
}

function Small({ text, testId }: { text: string | null; testId: string }) {
  if (!text) return null;
  return (
    <div className="mt-1 text-[12px] leading-4 text-neutral-300 tabular-nums" data-testid={testId}>
      {text}
    </div>
  );
}

/** Under Details, the way What's new is: text that is a path or a list of paths has no room in the line. */
function More({ summary, text, testId }: { summary: string; text: string | null; testId: string }) {
  if (!text) return null;
  return (
    <details className="mt-1.5 text-[12px] leading-4 text-neutral-200" data-testid={testId}>
      <summary className="cursor-pointer font-semibold">{summary}</summary>
      <div className="vessa-scroll mt-1 max-h-[72px] overflow-y-auto break-words whitespace-pre-line select-text">{text}</div>
    </details>
  );
}

/** The first install: where it goes (the folder under Details), what room it needs, and the button. */
function InstallNotice({ label, disk }: { label: string; disk: string | null }) {
  const run = useOperationStore((s) => s.run);
  const chooseFolder = useOperationStore((s) => s.chooseFolder);
  const loadFolder = useOperationStore((s) => s.loadFolder);
  const folder = useOperationStore((s) => s.folder);
  useEffect(() => void loadFolder(), [loadFolder]);
  return (
    <>
      <div className="flex items-center gap-3">
        <Download size={16} className="shrink-0 text-teal-300" aria-hidden="true" />
        <Line text="The game is not installed" className="font-semibold text-neutral-100" testId="home-not-installed" />
        <button type="button" className="vessa-btn" onClick={() => void chooseFolder()}>
          <FolderOpen size={14} aria-hidden="true" />
          Choose folder
        </button>
        <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void run("DownloadGamePacks")}>
          {label}
        </button>
      </div>
      <Small text={disk} testId="disk-need" />
      <More summary="Details" text={folder ? `Installs to ${folder}` : null} testId="home-folder" />
    </>
  );
}

function Notice({ view, status, figures }: { view: HomeView; status: Status | null; figures: string | null }) {
  const run = useOperationStore((s) => s.run);
  const retry = useOperationStore((s) => s.retry);
  const checkNote = useOperationStore((s) => s.checkNote);

  switch (view.kind) {
    case "failure":
      return <FailureNotice failure={view.failure} playable={view.playable} onRetry={() => void retry()} />;
    case "working":
    case "paused":
      return (
        <>
          <div className="flex items-center gap-3">
            <Line text={view.kind === "working" ? view.text : "Update paused"} className="font-semibold text-neutral-100" testId={view.kind === "working" ? "home-working" : "home-paused"} />
            <OperationButtons controls={operationControls(status)} />
          </div>
          <Small text={figures} testId="home-figures" />
        </>
      );
    case "install":
      return <InstallNotice label={view.label} disk={view.disk} />;
    case "repair":
      return (
        <div className="flex items-center gap-3">
          <Wrench size={16} className="shrink-0 text-amber-300" aria-hidden="true" />
          <Line text={`The game needs a repair. ${view.text}`} className="font-semibold text-neutral-100" testId="home-broken" />
          <button type="button" className="vessa-btn vessa-btn-warning" onClick={() => void run("RepairGamePacks")}>
            Repair
          </button>
        </div>
      );
    case "update":
      return (
        <>
          <div className="flex items-center gap-3">
            <CircleArrowUp size={16} className="shrink-0 text-teal-300" aria-hidden="true" />
            <Line text={view.text} className="font-semibold text-neutral-100" testId="update-banner" />
            <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void run("DownloadGamePacks")}>
              {view.install ? "Install" : "Update"}
            </button>
          </div>
          <Small text={view.disk} testId="disk-need" />
          {/* What the channel says is new; nothing at all when it says nothing. */}
          <More summary={"What's new"} text={view.notes} testId="patch-notes" />
        </>
      );
    case "verified":
      return (
        <>
          <div className="flex items-center gap-3">
            <ShieldCheck size={16} className="shrink-0 text-teal-300" aria-hidden="true" />
            <Line text={view.result.text} className="font-semibold text-neutral-100" testId="home-verified" />
            <CheckButton />
          </div>
          <More summary="Details" text={view.result.paths.join("\n") || null} testId="home-verify-paths" />
        </>
      );
    case "note":
    case "none": {
      const note = view.kind === "note" ? view.text : checkNote;
      return (
        <div className="flex items-center gap-3">
          {note ? <Line text={note} className="text-neutral-300" testId="update-note" /> : null}
          <CheckButton />
        </div>
      );
    }
  }
}

/** Landing route: the key art, with what the launcher has to say about the game over its foot. */
export function HomePage() {
  const status = useStatus();
  const run = useRun();
  const health = useGameStore((s) => s.health);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const view = homeView(status, health, now);
  const progress = progressView(status, health, run, now);
  const controlError = useOperationStore((s) => s.error);
  const checkNote = useOperationStore((s) => s.checkNote);
  const version = installedVersionOf(status);
  // With nothing to say, only the check button sits in the corner; a failure brings its own panel.
  const quiet = view.kind === "none" && !checkNote && !controlError;
  const frame =
    view.kind === "failure"
      ? "inset-x-3 rounded-[14px] bg-black/85"
      : quiet
        ? "right-3 rounded-[14px] bg-black/80"
        : "inset-x-3 rounded-[14px] border border-neutral-800 bg-black/80 px-3 py-2.5";
  return (
    <div className="relative shrink-0">
      <div className="vessa-hero" role="img" aria-label="Two armoured warriors clashing before a castle" />
      {version ? (
        <div className="absolute top-3 left-3 rounded-full border border-neutral-700 bg-black/80 px-2.5 py-1 text-[11px] leading-4 font-bold text-neutral-100" data-testid="home-version">
          Version {version}
        </div>
      ) : null}
      <div
        role="region"
        aria-label="Game updates"
        className={`absolute bottom-3 shadow-[0_12px_30px_-8px_rgba(0,0,0,0.9)] backdrop-blur-md ${frame}`}
        data-testid="home-notice"
        data-kind={view.kind}
      >
        <Notice view={view} status={status} figures={progress.figures} />
        {controlError && view.kind !== "failure" ? (
          <div role="alert" className="mt-1.5 text-[12px] leading-4 font-semibold text-rose-300">
            {controlError}
          </div>
        ) : null}
      </div>
    </div>
  );
}
