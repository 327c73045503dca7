import { ChevronDown } from "lucide-react";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectBoxProps {
  /** The control's accessible name. */
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  /** Width utility of the control. */
  widthClass?: string;
}

/**
 * A native drop-down styled like the other controls: the system's own list brings the keyboard (arrows,
 * Enter, Escape, type-ahead) and screen-reader support with it.
 */
export function SelectBox({ label, value, options, onChange, widthClass = "w-[120px]" }: SelectBoxProps) {
  return (
    <div className={`relative ${widthClass}`}>
      <select
        className="w-full cursor-pointer appearance-none rounded-[12px] border border-neutral-800 bg-neutral-950 py-2 pr-7 pl-3 text-[14px] leading-5 font-medium text-neutral-100 tabular-nums transition-colors hover:bg-neutral-800/60 focus:border-vessa-teal focus:outline-none"
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
      >
        {options.map((opt) => (
          <option key={opt.value} value={opt.value} className="bg-neutral-950 text-neutral-100">
            {opt.label}
          </option>
        ))}
      </select>
      <ChevronDown size={16} className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-neutral-400" aria-hidden="true" />
    </div>
  );
}
