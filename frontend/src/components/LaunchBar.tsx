import { ArrowDownToLine, PackageOpen, ShieldCheck, Wrench } from "lucide-react";
import { useId, type ReactNode } from "react";
import { useNow } from "../hooks/useNow";
import { launchButtonFor, type Tone } from "../lib/launch";
import { progressView, type ProgressView } from "../lib/progress";
import { useGameStore } from "../stores/gameStore";
import { useRun, useStatus } from "../stores/statusStore";
import { ProgressRow } from "./ProgressRow";

const TONE_CLASS: Record<Tone, string> = {
  ok: "border-vessa-teal/25 bg-vessa-teal/10 aria-[disabled=false]:hover:bg-vessa-teal/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-teal)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
  warn: "border-vessa-amber/25 bg-vessa-amber/10 aria-[disabled=false]:hover:bg-vessa-amber/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-amber)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
  bad: "border-vessa-rose/25 bg-vessa-rose/10 aria-[disabled=false]:hover:bg-vessa-rose/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-rose)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
};

/** The picture beside the second bar, for the step it measures. */
const STEP_ICONS: Record<ProgressView["applyLabel"], ReactNode> = {
  Unpack: <PackageOpen size={14} />,
  Apply: <Wrench size={14} />,
  Verify: <ShieldCheck size={14} />,
};

/** Progress of the back end's work and the Start Game button, pinned above the bottom edge. */
export function LaunchBar() {
  const status = useStatus();
  const health = useGameStore((s) => s.health);
  const play = useGameStore((s) => s.play);
  const now = useNow(status?.waiting === true && (status.retryInSec ?? 0) > 0);
  const run = useRun();
  const view = progressView(status, health, run, now);
  const btn = launchButtonFor(status, health, now);
  const hintId = useId();

  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-4 z-40 select-none" data-testid="launch-bar">
      <div className="pointer-events-auto mx-auto max-w-[72rem] px-6">
        <div className="relative rounded-2xl border border-neutral-900 bg-black/55 px-5 py-4 shadow-[0_24px_60px_-12px_rgba(0,0,0,0.9),inset_0_1px_0_rgba(255,255,255,0.05)] backdrop-blur-[24px]">
          <div className="pointer-events-none absolute inset-0 overflow-hidden rounded-2xl">
            <div className="absolute inset-x-0 top-0 h-10 bg-gradient-to-b from-white/[0.06] to-transparent" />
            <div className="absolute inset-0 bg-[radial-gradient(ellipse_90%_80%_at_50%_140%,color-mix(in_srgb,var(--vessa-teal)_10%,transparent),transparent_60%)]" />
          </div>
          <div className="relative grid grid-cols-[minmax(0,1fr)_auto] items-center gap-5">
            <div className="flex flex-col gap-2">
              <ProgressRow icon={<ArrowDownToLine size={14} />} label="Download" value={view.download} />
              <ProgressRow
                icon={STEP_ICONS[view.applyLabel]}
                label={view.applyLabel}
                value={view.apply}
                testId="progress-apply"
              />
            </div>
            {/* Held back with aria-disabled rather than disabled: the button stays focusable and hoverable,
                so the full reason can be read even when it does not fit in two lines. */}
            <button
              type="button"
              className={`group relative flex h-[72px] w-[224px] flex-col items-center justify-center self-stretch rounded-2xl border px-4 text-white shadow-[inset_0_1px_0_rgba(255,255,255,0.06)] transition-colors duration-200 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-vessa-teal aria-[disabled=false]:cursor-pointer aria-[disabled=true]:cursor-not-allowed ${TONE_CLASS[btn.tone]}`}
              aria-disabled={!btn.enabled}
              aria-describedby={hintId}
              title={btn.tooltip}
              data-tone={btn.tone}
              data-testid="start-game"
              onClick={() => {
                if (btn.enabled) void play();
              }}
            >
              <span className="pointer-events-none absolute inset-x-0 top-0 h-px bg-white/10" />
              <span className="pointer-events-none absolute inset-0 rounded-2xl bg-[radial-gradient(circle_at_center,rgba(255,255,255,0.10),transparent_70%)] opacity-0 transition-opacity duration-300 group-aria-[disabled=false]:group-hover:opacity-100" />
              <span className="relative text-[13px] leading-4 font-extrabold tracking-[0.14em]" data-testid="start-label">
                {btn.label}
              </span>
              <span
                className="relative mt-1 line-clamp-2 max-w-[200px] text-center text-[11px] leading-[14px] font-semibold break-words text-neutral-300"
                data-testid="start-hint"
              >
                {btn.hint}
              </span>
              {/* The whole reason, above the button while it is hovered or focused. */}
              <span
                id={hintId}
                role="tooltip"
                className="pointer-events-none invisible absolute right-0 bottom-full z-50 mb-2 w-[280px] rounded-[12px] border border-neutral-700 bg-neutral-950 px-3 py-2 text-left text-[12px] leading-4 font-semibold break-words text-neutral-100 shadow-[0_12px_30px_-8px_rgba(0,0,0,0.9)] group-hover:visible group-focus-visible:visible"
                data-testid="start-hint-full"
              >
                {btn.hint}
                {btn.more ? (
                  <span className="mt-1 block font-medium text-neutral-300" data-testid="start-hint-more">
                    {btn.more}
                  </span>
                ) : null}
              </span>
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
