import { ArrowDownToLine, Wrench } from "lucide-react";
import { useStatus } from "../hooks/useStatus";
import { barsForStatus, launchButtonFor, type Tone } from "../lib/launch";
import { useSettingsStore } from "../stores/settingsStore";
import { ProgressRow } from "./ProgressRow";

const TONE_CLASS: Record<Tone, string> = {
  ok: "border-vessa-teal/25 bg-vessa-teal/10 enabled:hover:bg-vessa-teal/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-teal)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
  warn: "border-vessa-amber/25 bg-vessa-amber/10 enabled:hover:bg-vessa-amber/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-amber)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
  bad: "border-vessa-rose/25 bg-vessa-rose/10 enabled:hover:bg-vessa-rose/15 shadow-[0_0_0_1px_color-mix(in_srgb,var(--vessa-rose)_18%,transparent),0_18px_40px_-12px_rgba(0,0,0,0.85)]",
};

/** Progress of the back end's work and the Start Game button, pinned above the bottom edge. */
export function LaunchBar() {
  const status = useStatus();
  const health = useSettingsStore((s) => s.health);
  const play = useSettingsStore((s) => s.play);
  const { downloadPct, applyPct } = barsForStatus(status);
  const btn = launchButtonFor(status, health);

  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-4 z-40" data-testid="launch-bar">
      <div className="pointer-events-auto mx-auto max-w-[72rem] px-6">
        <div className="relative overflow-hidden rounded-2xl border border-neutral-900 bg-black/55 px-5 py-4 shadow-[0_24px_60px_-12px_rgba(0,0,0,0.9),inset_0_1px_0_rgba(255,255,255,0.05)] backdrop-blur-[24px]">
          <div className="pointer-events-none absolute inset-x-0 top-0 h-10 bg-gradient-to-b from-white/[0.06] to-transparent" />
          <div className="pointer-events-none absolute inset-0 bg-[radial-gradient(ellipse_90%_80%_at_50%_140%,color-mix(in_srgb,var(--vessa-teal)_10%,transparent),transparent_60%)]" />
          <div className="relative grid grid-cols-[minmax(0,1fr)_auto] items-center gap-5">
            <div className="flex flex-col gap-2">
              <ProgressRow icon={<ArrowDownToLine size={14} />} label="Download" value={downloadPct} />
              <ProgressRow icon={<Wrench size={14} />} label="Apply" value={applyPct} />
            </div>
            <button
              type="button"
              className={`group relative flex h-[72px] w-[224px] flex-col items-center justify-center self-stretch overflow-hidden rounded-2xl border px-4 text-white shadow-[inset_0_1px_0_rgba(255,255,255,0.06)] transition-colors duration-200 enabled:cursor-pointer disabled:cursor-not-allowed disabled:opacity-60 ${TONE_CLASS[btn.tone]}`}
              disabled={!btn.enabled}
              title={btn.tooltip}
              data-tone={btn.tone}
              data-testid="start-game"
              onClick={() => {
                void play();
              }}
            >
              <span className="pointer-events-none absolute inset-x-0 top-0 h-px bg-white/10" />
              <span className="pointer-events-none absolute inset-0 bg-[radial-gradient(circle_at_center,rgba(255,255,255,0.10),transparent_70%)] opacity-0 transition-opacity duration-300 group-enabled:group-hover:opacity-100" />
              <span className="relative text-[13px] leading-4 font-extrabold tracking-[0.14em]" data-testid="start-label">
                {btn.label}
              </span>
              <span className="relative mt-1 max-w-[200px] truncate text-[11px] leading-4 font-semibold text-neutral-400" data-testid="start-hint">
                {btn.hint}
              </span>
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
