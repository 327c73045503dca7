import { useState } from "react";
import { useNavigate } from "react-router";
import { ResolutionSelect } from "../components/ResolutionSelect";
import { SectionTitle } from "../components/SectionTitle";
import { ToggleRow } from "../components/ToggleRow";
import { normalizeVolume, parseResolution, RESOLUTION_OPTIONS, resolutionKey } from "../lib/gameSettings";
import { useSettingsStore } from "../stores/settingsStore";

/** Video and audio options; edits stay local until "Save Settings". */
export function SettingsPage() {
  const navigate = useNavigate();
  const setSettings = useSettingsStore((s) => s.setSettings);
  // The edit copy is taken once, when the page opens.
  const [initial] = useState(() => useSettingsStore.getState().settings);
  const [resolution, setResolution] = useState(() => resolutionKey(initial.resolution));
  const [windowMode, setWindowMode] = useState(initial.windowMode);
  const [volume, setVolume] = useState(initial.masterVolume);
  const [music, setMusic] = useState(initial.musicEnabled);
  const [sound, setSound] = useState(initial.soundEnabled);

  const volumeInRange = Number.isFinite(volume) && volume >= 0 && volume <= 100;

  const save = () => {
    setSettings({
      // A stored size that does not parse (only possible from a hand-edited record) is kept as it was.
      resolution: parseResolution(resolution) ?? useSettingsStore.getState().settings.resolution,
      windowMode,
      masterVolume: normalizeVolume(volume),
      musicEnabled: music,
      soundEnabled: sound,
    });
    navigate("/");
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3">
      <div className="vessa-card flex-1 p-3">
        <div className="grid h-full grid-cols-2 gap-3">
          <div className="flex flex-col gap-2">
            <SectionTitle title="Video" />
            <div className="vessa-card-soft flex flex-col gap-2 p-2.5">
              <div className="text-[10px] leading-3 font-bold text-neutral-300">Resolution</div>
              <ResolutionSelect value={resolution} options={RESOLUTION_OPTIONS} onChange={setResolution} />
              <div className="text-[10px] leading-3 text-neutral-500">
                Selected: <span className="font-semibold text-neutral-300" data-testid="selected-resolution">{resolution}</span>
              </div>
            </div>
            <div className="vessa-card-soft p-2.5">
              <ToggleRow
                label="Window Mode"
                description="Run in window (not fullscreen)"
                checked={windowMode}
                onChange={setWindowMode}
              />
            </div>
          </div>
          <div className="flex flex-col gap-2">
            <SectionTitle title="Audio" />
            <div className="vessa-card-soft flex flex-col gap-2 p-2.5">
              <div className="flex items-center justify-between">
                <span className="text-[10px] leading-3 font-bold tracking-[0.14em] text-neutral-400">Master Volume</span>
                <span className="text-[12px] leading-4 font-semibold text-neutral-300 tabular-nums" data-testid="volume-value">
                  {Math.round(volume)}%
                </span>
              </div>
              <input
                type="range"
                className="vessa-range"
                min={0}
                max={100}
                step={1}
                value={volume}
                aria-label="Master Volume"
                onChange={(e) => setVolume(e.currentTarget.valueAsNumber)}
              />
              <div className="grid grid-cols-2 gap-2">
                <div className="vessa-card-soft p-2.5">
                  <ToggleRow label="Music" checked={music} onChange={setMusic} />
                </div>
                <div className="vessa-card-soft p-2.5">
                  <ToggleRow label="Sound" checked={sound} onChange={setSound} />
                </div>
              </div>
            </div>
          </div>
        </div>
      </div>
      <div className="vessa-card-soft flex justify-end px-3 py-2">
        <button type="button" className="vessa-btn vessa-btn-primary text-center" disabled={!volumeInRange} onClick={save}>
          Save Settings
        </button>
      </div>
    </div>
  );
}
