export interface SectionTitleProps {
  title: string;
  subtitle?: string;
}

export function SectionTitle({ title, subtitle }: SectionTitleProps) {
  return (
    <div className="flex items-baseline justify-between gap-2">
      <h2 className="text-[12px] leading-4 font-extrabold tracking-[0.14em] text-neutral-100">{title}</h2>
      {subtitle ? <span className="min-w-0 truncate text-[10px] text-neutral-400">{subtitle}</span> : null}
    </div>
  );
}
