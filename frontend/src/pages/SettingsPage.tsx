import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useBlocker } from "react-router";
import { call } from "../bridge";
import { BetaUpdatesToggle } from "../components/BetaUpdatesToggle";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { ResolutionSelect } from "../components/ResolutionSelect";
import { SectionTitle } from "../components/SectionTitle";
import { SelectBox } from "../components/SelectBox";
import { ToggleRow } from "../components/ToggleRow";
import { normalizeVolume, parseResolution, RESOLUTION_OPTIONS, resolutionKey } from "../lib/gameSettings";
import { SPEED_LIMIT_OPTIONS, speedLimitLabel } from "../lib/operations";
import { useSettingsStore } from "../stores/settingsStore";
import { useStatus } from "../stores/statusStore";
import type { Settings } from "../types";

/** How long "Saved" stays after a save. */
const SAVED_MS = 2500;

interface Draft {
  resolution: string;
  windowMode: boolean;
  volume: number;
  music: boolean;
  sound: boolean;
  speedLimit: number;
}

function draftOf(s: Settings): Draft {
  return {
    resolution: resolutionKey(s.resolution),
    windowMode: s.windowMode,
    volume: s.masterVolume,
    music: s.musicEnabled,
    sound: s.soundEnabled,
    speedLimit: s.downloadSpeedLimitBps,
  };
}

function sameDraft(a: Draft, b: Draft): boolean {
  return (
    a.resolution === b.resolution &&
    a.windowMode === b.windowMode &&
    a.volume === b.volume &&
    a.music === b.music &&
    a.sound === b.sound &&
    a.speedLimit === b.speedLimit
  );
}

/** The offered limits, plus a stored one outside the list so that it still shows as the current value. */
function speedLimitOptions(current: number): { value: string; label: string }[] {
  const all = SPEED_LIMIT_OPTIONS.includes(current) ? SPEED_LIMIT_OPTIONS : [...SPEED_LIMIT_OPTIONS, current].sort((a, b) => a - b);
  return all.map((bps) => ({ value: String(bps), label: speedLimitLabel(bps) }));
}

/** Video, audio and download options; edits stay local until "Save Settings", and leaving with edits asks first. */
export function SettingsPage() {
  const settings = useSettingsStore((s) => s.settings);
  const status = useStatus();
  const setSettings = useSettingsStore((s) => s.setSettings);
  // The edit copy is taken once, when the page opens.
  const [draft, setDraft] = useState<Draft>(() => draftOf(useSettingsStore.getState().settings));
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(savedTimer.current), []);
  // A launcher installed by the package manager does not update itself: the page says where its updates come from.
  const [systemInstall, setSystemInstall] = useState(false);
  useEffect(() => {
    let open = true;
    call("GetPaths")
      .then((p) => {
        if (open) setSystemInstall(p?.systemInstall === true);
      })
      .catch(() => {
        // Without the answer the note is simply not shown.
      });
    return () => {
      open = false;
    };
  }, []);

  const dirty = !sameDraft(draft, draftOf(settings));
  const blocker = useBlocker(({ currentLocation, nextLocation }) => dirty && currentLocation.pathname !== nextLocation.pathname);
  const volumeInRange = Number.isFinite(draft.volume) && draft.volume >= 0 && draft.volume <= 100;
  const edit = (patch: Partial<Draft>) => {
    setSaved(false);
    setDraft((d) => ({ ...d, ...patch }));
  };

  const save = () => {
    const next: Settings = {
      // A stored size that does not parse (only possible from a hand-edited record) is kept as it was.
      resolution: parseResolution(draft.resolution) ?? settings.resolution,
      windowMode: draft.windowMode,
      masterVolume: normalizeVolume(draft.volume),
      musicEnabled: draft.music,
      soundEnabled: draft.sound,
      downloadSpeedLimitBps: draft.speedLimit,
    };
    setSettings(next);
    // The edit copy now matches what was stored (the volume may have been rounded).
    setDraft(draftOf(next));
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3">
      <div className="vessa-card flex-1 p-3">
        <div className="grid h-full grid-cols-2 gap-3">
          <div className="flex flex-col gap-2">
            <SectionTitle title="Video" />
            <div className="vessa-card-soft flex flex-col gap-2 p-2.5">
              <div className="text-[10px] leading-3 font-bold text-neutral-300">Resolution</div>
              <ResolutionSelect value={draft.resolution} options={RESOLUTION_OPTIONS} onChange={(resolution) => edit({ resolution })} />
              <div className="text-[10px] leading-3 text-neutral-400">
                Selected:{" "}
                <span className="font-semibold text-neutral-300" data-testid="selected-resolution">
                  {draft.resolution}
                </span>
              </div>
            </div>
            <div className="vessa-card-soft p-2.5">
              <ToggleRow
                label="Window Mode"
                description="Run in window (not fullscreen)"
                checked={draft.windowMode}
                onChange={(windowMode) => edit({ windowMode })}
              />
            </div>
            <div className="vessa-card-soft flex items-center justify-between gap-2 p-2.5">
              <div className="min-w-0">
                <div className="text-[12px] leading-tight font-semibold text-neutral-200">Speed limit</div>
                {/* What the launcher applies, which differs from the choice until it is saved. */}
                {status ? (
                  <div className="mt-0.5 text-[10px] leading-tight text-neutral-400" data-testid="speed-limit-in-force">
                    In force: {speedLimitLabel(status.speedLimitBps)}
                  </div>
                ) : null}
              </div>
              <SelectBox
                label="Download speed limit"
                value={String(draft.speedLimit)}
                options={speedLimitOptions(draft.speedLimit)}
                onChange={(v) => edit({ speedLimit: Number(v) })}
              />
            </div>
          </div>
          <div className="flex flex-col gap-2">
            <SectionTitle title="Audio" />
            <div className="vessa-card-soft flex flex-col gap-2 p-2.5">
              <div className="flex items-center justify-between">
                <span className="text-[10px] leading-3 font-bold tracking-[0.14em] text-neutral-400">Master Volume</span>
                <span className="text-[12px] leading-4 font-semibold text-neutral-300 tabular-nums" data-testid="volume-value">
                  {Math.round(draft.volume)}%
                </span>
              </div>
              <input
                type="range"
                className="vessa-range"
                min={0}
                max={100}
                step={1}
                value={draft.volume}
                aria-label="Master Volume"
                onChange={(e) => edit({ volume: e.currentTarget.valueAsNumber })}
              />
              <div className="grid grid-cols-2 gap-2">
                <div className="vessa-card-soft p-2.5">
                  <ToggleRow label="Music" checked={draft.music} onChange={(music) => edit({ music })} />
                </div>
                <div className="vessa-card-soft p-2.5">
                  <ToggleRow label="Sound" checked={draft.sound} onChange={(sound) => edit({ sound })} />
                </div>
              </div>
            </div>
            <BetaUpdatesToggle />
          </div>
        </div>
      </div>
      <div className="vessa-card-soft flex items-center justify-end gap-3 px-3 py-2">
        {systemInstall ? (
          <span className="mr-auto text-[11px] leading-tight text-neutral-300" data-testid="launcher-updates-note">
            Launcher updates come from your package manager.
          </span>
        ) : null}
        <span role="status" className="flex items-center gap-1.5 text-[12px] font-semibold text-teal-300" data-testid="saved-note">
          {saved ? (
            <>
              <Check size={14} aria-hidden="true" />
              Saved
            </>
          ) : null}
        </span>
        <button type="button" className="vessa-btn vessa-btn-primary text-center" disabled={!volumeInRange} onClick={save}>
          Save Settings
        </button>
      </div>
      {blocker.state === "blocked" ? (
        <ConfirmDialog
          title="Discard your changes?"
          message="Your settings changes are not saved yet."
          confirmLabel="Discard"
          cancelLabel="Keep editing"
          onConfirm={() => blocker.proceed()}
          onCancel={() => blocker.reset()}
        />
      ) : null}
    </div>
  );
}
