import type { ReactNode } from "react";
import { clampPct } from "../lib/launch";

export interface ProgressRowProps {
  icon: ReactNode;
  label: string;
  /** Percentage, clamped to 0–100 (non-numbers show as 0); null while the phase's length is unknown. */
  value: number | null;
  /** Test id of the row; by default from the label. */
  testId?: string;
}

/** One labelled progress track of the launch bar. */
export function ProgressRow({ icon, label, value, testId }: ProgressRowProps) {
  const indeterminate = value === null;
  const pct = indeterminate ? 0 : clampPct(value);
  return (
    <div className="flex items-center gap-3" data-testid={testId ?? `progress-${label.toLowerCase()}`} data-indeterminate={indeterminate || undefined}>
      <div className="flex w-[92px] shrink-0 items-center gap-1.5">
        <span className="flex h-[14px] w-[14px] items-center justify-center text-neutral-300 opacity-80">{icon}</span>
        <span className="text-[11px] leading-4 font-extrabold tracking-[0.12em] text-neutral-300">{label}</span>
      </div>
      {/* Without a value the bar is indeterminate to assistive technology too. */}
      <div
        className="relative h-[14px] min-w-0 flex-1 overflow-hidden rounded-full border border-neutral-800 bg-black/60"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : Math.round(pct)}
      >
        <div className="pointer-events-none absolute inset-0 bg-gradient-to-r from-white/0 via-white/[0.06] to-white/0" />
        {indeterminate ? <div className="vessa-bar-indeterminate" /> : null}
        {/* No fill at 0 %: its glow would still show as a dot at the left end. */}
        <div
          hidden={pct === 0}
          className="absolute inset-y-0 left-0 rounded-full bg-gradient-to-r from-teal-800 via-teal-600 to-vessa-teal shadow-[0_0_12px_color-mix(in_srgb,var(--vessa-teal)_35%,transparent)] transition-[width] duration-200"
          style={{ width: `${pct}%` }}
        />
        <div className="pointer-events-none absolute inset-x-0 top-0 h-px bg-white/10" />
      </div>
      <div className="w-12 shrink-0 text-right text-[11px] leading-4 font-bold text-neutral-400 tabular-nums" data-testid="value">
        {indeterminate ? "\u2026" : `${Math.round(pct)}%`}
      </div>
    </div>
  );
}
