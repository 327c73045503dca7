import { Pause, Play, Square } from "lucide-react";
import type { OperationControls } from "../lib/operations";
import { useOperationStore } from "../stores/operationStore";

/** Pause while downloading, Cancel while extracting or applying, Resume once paused. */
export function OperationButtons({ controls }: { controls: OperationControls }) {
  const stopping = useOperationStore((s) => s.stopping);
  const stop = useOperationStore((s) => s.stop);
  const resume = useOperationStore((s) => s.resume);
  return (
    <>
      {controls.pause ? (
        <button type="button" className="vessa-btn" disabled={stopping} onClick={() => void stop()}>
          <Pause size={14} aria-hidden="true" />
          {stopping ? "Pausing\u2026" : "Pause"}
        </button>
      ) : null}
      {controls.cancel ? (
        <button type="button" className="vessa-btn vessa-btn-danger" disabled={stopping} onClick={() => void stop()}>
          <Square size={14} aria-hidden="true" />
          {stopping ? "Cancelling\u2026" : "Cancel"}
        </button>
      ) : null}
      {controls.resume ? (
        <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void resume()}>
          <Play size={14} aria-hidden="true" />
          Resume
        </button>
      ) : null}
    </>
  );
}
