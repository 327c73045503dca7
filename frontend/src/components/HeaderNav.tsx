import { NavLink } from "react-router";

const LINKS = [
  { to: "/", label: "Home" },
  { to: "/settings", label: "Settings" },
  { to: "/tools", label: "Tools" },
  { to: "/logs", label: "Logs" },
] as const;

function linkClass({ isActive }: { isActive: boolean }): string {
  const base = "rounded-[12px] border px-3 py-2 text-[14px] leading-5 font-semibold transition-colors";
  return isActive
    ? `${base} border-neutral-700 bg-white/5 text-white shadow-[inset_0_1px_0_rgba(255,255,255,0.07)]`
    : `${base} border-transparent text-neutral-300 hover:bg-white/5 hover:text-white`;
}

/** Brand and the four route links; stays at the top of the window. */
export function HeaderNav() {
  return (
    <header className="sticky top-0 z-50 shrink-0 border-b border-neutral-900 bg-black/55 backdrop-blur-md">
      <div className="mx-auto flex max-w-[72rem] items-center justify-between px-6 py-4">
        <div className="select-none">
          <div className="text-[18px] leading-6 font-extrabold tracking-[0.28em] text-white">VALDREN</div>
          <div className="text-[12px] leading-4 font-semibold text-neutral-400">Cindral</div>
        </div>
        <nav className="flex items-center gap-2" aria-label="Main">
          {LINKS.map((l) => (
            // "Home" is active only on exactly "/", not on every route below it.
            <NavLink key={l.to} to={l.to} end={l.to === "/"} className={linkClass}>
              {l.label}
            </NavLink>
          ))}
        </nav>
      </div>
    </header>
  );
}
