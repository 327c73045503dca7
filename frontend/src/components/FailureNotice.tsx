import { ChevronDown, ChevronUp, CircleAlert, RotateCcw } from "lucide-react";
import { useId, useState } from "react";
import { OUT_OF_DATE_TEXT } from "../lib/launch";
import type { Failure } from "../lib/operations";

export interface FailureNoticeProps {
  failure: Failure;
  /** The installed game still starts; said so the player knows they can play. */
  playable?: boolean;
  onRetry: () => void;
}

/** Why the last operation failed and what to do next, with the full error text one press away. */
export function FailureNotice({ failure, playable = false, onRetry }: FailureNoticeProps) {
  const [open, setOpen] = useState(false);
  const detailId = useId();
  return (
    <div className="rounded-[14px] border border-rose-900/70 bg-rose-950/40 px-3 py-2.5" data-testid="failure">
      <div className="flex items-start gap-3">
        <CircleAlert size={16} className="mt-0.5 shrink-0 text-rose-300" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <div className="text-[13px] leading-5 font-bold break-words text-rose-100" data-testid="failure-reason">
            {failure.reason}
          </div>
          {failure.nextStep ? (
            <div className="text-[12px] leading-4 break-words text-neutral-200" data-testid="failure-next">
              {failure.nextStep}
            </div>
          ) : null}
          {playable ? (
            <div className="mt-0.5 text-[12px] leading-4 text-amber-200" data-testid="out-of-date">
              {OUT_OF_DATE_TEXT}
            </div>
          ) : null}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {failure.detail ? (
            <button
              type="button"
              className="vessa-btn"
              aria-expanded={open}
              aria-controls={open ? detailId : undefined}
              onClick={() => setOpen((o) => !o)}
            >
              Details
              {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
            </button>
          ) : null}
          {failure.canRetry ? (
            <button type="button" className="vessa-btn vessa-btn-primary" onClick={onRetry}>
              <RotateCcw size={14} aria-hidden="true" />
              Retry
            </button>
          ) : null}
        </div>
      </div>
      {open && failure.detail ? (
        <pre
          id={detailId}
          className="vessa-scroll mt-2 max-h-[84px] overflow-y-auto rounded-[10px] border border-neutral-800 bg-black/50 px-2.5 py-2 text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-300 select-text"
          data-testid="failure-detail"
        >
          {failure.detail}
        </pre>
      ) : null}
    </div>
  );
}
