import { CircleArrowUp, RefreshCw } from "lucide-react";
import { FailureNotice } from "../components/FailureNotice";
import { OperationButtons } from "../components/OperationButtons";
import { useNow } from "../hooks/useNow";
import { homeNotice, operationControls, type HomeNotice } from "../lib/operations";
import { useGameStore } from "../stores/gameStore";
import { useOperationStore } from "../stores/operationStore";
import { useStatus } from "../stores/statusStore";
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

function Notice({ notice, status }: { notice: HomeNotice; status: Status | null }) {
  const run = useOperationStore((s) => s.run);
  const retry = useOperationStore((s) => s.retry);
  const checkNote = useOperationStore((s) => s.checkNote);
  const text = (t: string, className: string, testId: string) => (
    <div className={`min-w-0 flex-1 text-[13px] leading-5 break-words ${className}`} data-testid={testId}>
      {t}
    </div>
  );

  switch (notice.kind) {
    case "failure":
      return <FailureNotice failure={notice.failure} playable={notice.playable} onRetry={() => void retry()} />;
    case "working":
      return (
        <div className="flex items-center gap-3">
          {text(notice.text, "font-semibold text-neutral-100", "home-working")}
          <OperationButtons controls={operationControls(status)} />
        </div>
      );
    case "paused":
      return (
        <div className="flex items-center gap-3">
          {text("Update paused", "font-semibold text-neutral-100", "home-paused")}
          <OperationButtons controls={operationControls(status)} />
        </div>
      );
    case "update":
      return (
        <div className="flex items-center gap-3">
          <CircleArrowUp size={16} className="shrink-0 text-teal-300" aria-hidden="true" />
          {text(notice.text, "font-semibold text-neutral-100", "update-banner")}
          <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void run("DownloadGamePacks")}>
            {notice.install ? "Install" : "Update"}
          </button>
        </div>
      );
    case "note":
    case "none": {
      const note = notice.kind === "note" ? notice.text : checkNote;
      return (
        <div className="flex items-center gap-3">
          {note ? text(note, "text-neutral-300", "update-note") : null}
          <CheckButton />
        </div>
      );
    }
  }
}

/** Landing route: the key art, with what the launcher has to say about the game's updates over its foot. */
export function HomePage() {
  const status = useStatus();
  const health = useGameStore((s) => s.health);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const notice = homeNotice(status, health, now);
  const controlError = useOperationStore((s) => s.error);
  const checkNote = useOperationStore((s) => s.checkNote);
  // With nothing to say, only the check button sits in the corner; a failure brings its own panel.
  const quiet = notice.kind === "none" && !checkNote && !controlError;
  const frame =
    notice.kind === "failure"
      ? "inset-x-3 rounded-[14px] bg-black/85"
      : quiet
        ? "right-3 rounded-[14px] bg-black/80"
        : "inset-x-3 rounded-[14px] border border-neutral-800 bg-black/80 px-3 py-2.5";
  return (
    <div className="relative shrink-0">
      <div className="vessa-hero" role="img" aria-label="Two armoured warriors clashing before a castle" />
      <div
        role="region"
        aria-label="Game updates"
        className={`absolute bottom-3 shadow-[0_12px_30px_-8px_rgba(0,0,0,0.9)] backdrop-blur-md ${frame}`}
        data-testid="home-notice"
        data-kind={notice.kind}
      >
        <Notice notice={notice} status={status} />
        {controlError && notice.kind !== "failure" ? (
          <div role="alert" className="mt-1.5 text-[12px] leading-4 font-semibold text-rose-300">
            {controlError}
          </div>
        ) : null}
      </div>
    </div>
  );
}
