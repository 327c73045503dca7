import { SelectBox } from "./SelectBox";

export interface ResolutionSelectProps {
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
}

/** The screen sizes as a native drop-down. */
export function ResolutionSelect({ value, options, onChange }: ResolutionSelectProps) {
  // A stored size outside the list is still shown as the current value.
  const all = options.includes(value) ? options : [value, ...options];
  return <SelectBox label="Resolution" value={value} options={all.map((o) => ({ value: o, label: o }))} onChange={onChange} />;
}
