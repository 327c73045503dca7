import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export interface ResolutionSelectProps {
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
}

/** Compact drop-down of screen sizes; a press outside closes it. */
export function ResolutionSelect({ value, options, onChange }: ResolutionSelectProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  return (
    <div ref={root} className="relative w-[120px] select-none">
      <button
        type="button"
        className="flex w-full cursor-pointer items-center justify-between gap-1 rounded-[12px] border border-neutral-800 bg-neutral-950 px-4 py-2 text-[14px] leading-5 text-neutral-100 transition-colors hover:bg-neutral-800/60 focus:border-vessa-teal focus:outline-none"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label="Resolution"
        onClick={() => setOpen((o) => !o)}
      >
        <span className="font-medium tabular-nums">{value}</span>
        <ChevronDown size={16} className={`shrink-0 text-neutral-500 ${open ? "rotate-180" : ""}`} aria-hidden="true" />
      </button>
      {open ? (
        <ul
          role="listbox"
          aria-label="Resolution"
          className="absolute top-full left-0 z-50 mt-2 w-full overflow-hidden rounded-[12px] border border-neutral-800 bg-neutral-950 py-1 shadow-[0_20px_50px_-10px_rgba(0,0,0,0.9)]"
        >
          {options.map((opt) => {
            const current = opt === value;
            return (
              <li key={opt} role="option" aria-selected={current}>
                <button
                  type="button"
                  className={`block w-full cursor-pointer px-5 py-1 text-left text-[12px] leading-4 tabular-nums ${
                    current ? "bg-vessa-teal/15 text-vessa-teal" : "text-neutral-300 hover:bg-neutral-800/70"
                  }`}
                  onClick={() => {
                    onChange(opt);
                    setOpen(false);
                  }}
                >
                  {opt}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
