import { Pause, Play, Square } from "lucide-react";
import { useState } from "react";
import type { OperationControls } from "../lib/operations";
import { formatBytes } from "../lib/tools";
import { useOperationStore } from "../stores/operationStore";
import { useRun } from "../stores/statusStore";
import { ConfirmDialog } from "./ConfirmDialog";

/**
 * Pause while the work runs, Resume once paused, and Cancel in both, which asks first and then ends the
 * work for good (its partial files are deleted).
 */
export function OperationButtons({ controls }: { controls: OperationControls }) {
  const stopping = useOperationStore((s) => s.stopping);
  const stop = useOperationStore((s) => s.stop);
  const resume = useOperationStore((s) => s.resume);
  const discard = useOperationStore((s) => s.discard);
  const run = useRun();
  const [asking, setAsking] = useState(false);
  const running = controls.pause || controls.cancel;
  const kept = run.bytesDone > 0 ? ` The ${formatBytes(run.bytesDone)} downloaded so far are deleted.` : "";
  return (
    <>
      {running ? (
        <button type="button" className="vessa-btn" disabled={stopping} onClick={() => void stop()}>
          <Pause size={14} aria-hidden="true" />
          {stopping ? "Pausing\u2026" : "Pause"}
        </button>
      ) : null}
      {controls.resume ? (
        <button type="button" className="vessa-btn vessa-btn-primary" onClick={() => void resume()}>
          <Play size={14} aria-hidden="true" />
          Resume
        </button>
      ) : null}
      {running || controls.resume ? (
        <button type="button" className="vessa-btn vessa-btn-danger" disabled={stopping} onClick={() => setAsking(true)}>
          <Square size={14} aria-hidden="true" />
          Cancel
        </button>
      ) : null}
      {asking ? (
        <ConfirmDialog
          title="Cancel the update?"
          message={`It stops and its unfinished files are deleted.${kept} What is already installed stays.`}
          confirmLabel="Cancel update"
          cancelLabel="Keep it"
          onConfirm={() => {
            setAsking(false);
            void discard();
          }}
          onCancel={() => setAsking(false)}
        />
      ) : null}
    </>
  );
}
