import { call } from "../bridge";
import { GAME_MANIFEST_URL } from "../config";
import { pillClassForState, progressPercent, transferLine } from "../lib/tools";
import { useGameStore } from "../stores/gameStore";
import { useStatus } from "../stores/statusStore";

/**
 * Runs an update operation and refreshes the health afterwards, whatever the
 * outcome: the back end reports failures through the status, not here.
 */
async function runGameUpdate(op: "DownloadGamePacks" | "RepairGamePacks"): Promise<void> {
  try {
    await call(op, GAME_MANIFEST_URL);
  } catch {
    // Shown by the "ERROR" status the back end publishes.
  }
  await useGameStore.getState().refreshHealth();
}

/** Install, update or repair the game and follow the operation. */
export function ToolsPage() {
  const status = useStatus();
  const n = progressPercent(status);
  const line = transferLine(status);
  const state = status ? status.state : "BOOT";

  return (
    <div className="vessa-card p-5">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className={pillClassForState(status?.state)} data-testid="status-pill">
              {state}
            </span>
            {status?.launcherVersion ? <span className="text-[12px] text-neutral-400">v{status.launcherVersion}</span> : null}
            {status?.gameBuild ? <span className="text-[12px] text-neutral-400">Game {status.gameBuild}</span> : null}
          </div>
          <div className="mt-2 truncate text-[14px] leading-5 font-semibold text-neutral-100" data-testid="status-message">
            {status ? (status.message ?? "") : "Waiting\u2026"}
          </div>
        </div>
        <div className="flex shrink-0 gap-2">
          <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void runGameUpdate("DownloadGamePacks")}>
            Download
          </button>
          <button type="button" className="vessa-btn vessa-btn-warning" onClick={() => void runGameUpdate("RepairGamePacks")}>
            Repair
          </button>
        </div>
      </div>

      <div className="mt-4">
        <div className="flex items-center justify-between text-[11px] leading-4 font-bold text-neutral-300">
          <span>Operation progress</span>
          <span className="text-neutral-400 tabular-nums" data-testid="operation-pct">
            {n}%
          </span>
        </div>
        <div className="mt-2 h-3 overflow-hidden rounded-[6px] border border-neutral-800 bg-black/40">
          <div className="vessa-bar h-full" style={{ width: `${n}%` }} />
        </div>
        {line ? (
          <div className="mt-2 text-[12px] leading-4 text-neutral-400 tabular-nums" data-testid="transfer-line">
            {line}
          </div>
        ) : null}
      </div>
    </div>
  );
}
