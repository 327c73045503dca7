export interface ToggleRowProps {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

/** A labelled on/off switch; the whole row toggles it. */
export function ToggleRow({ label, description, checked, onChange }: ToggleRowProps) {
  return (
    <label className="flex cursor-pointer items-center justify-between gap-3 select-none">
      <span className="min-w-0">
        <span className="block text-[12px] leading-tight font-semibold text-neutral-200">{label}</span>
        {description ? <span className="mt-0.5 block text-[10px] leading-tight text-neutral-400">{description}</span> : null}
      </span>
      <span className="vessa-check-wrap">
        <input
          type="checkbox"
          className="vessa-check"
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span className="vessa-check-box" aria-hidden="true" />
      </span>
    </label>
  );
}
