import { ChevronDown } from "lucide-react";

export interface ResolutionSelectProps {
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
}

/**
 * The screen sizes as a native drop-down, styled like the other controls: the
 * system's own list brings the keyboard (arrows, Enter, Escape, type-ahead)
 * and screen-reader support with it.
 */
export function ResolutionSelect({ value, options, onChange }: ResolutionSelectProps) {
  // A stored size outside the list is still shown as the current value.
  const all = options.includes(value) ? options : [value, ...options];
  return (
    <div className="relative w-[120px]">
      <select
        className="w-full cursor-pointer appearance-none rounded-[12px] border border-neutral-800 bg-neutral-950 py-2 pr-7 pl-3 text-[14px] leading-5 font-medium text-neutral-100 tabular-nums transition-colors hover:bg-neutral-800/60 focus:border-vessa-teal focus:outline-none"
        aria-label="Resolution"
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
      >
        {all.map((opt) => (
          <option key={opt} value={opt} className="bg-neutral-950 text-neutral-100">
            {opt}
          </option>
        ))}
      </select>
      <ChevronDown size={16} className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-neutral-400" aria-hidden="true" />
    </div>
  );
}
