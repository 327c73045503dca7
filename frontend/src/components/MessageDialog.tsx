import { ChevronDown, ChevronUp, Wrench } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { reasonWords } from "../lib/launch";
import { useDialogStore } from "../stores/dialogStore";
import { useGameStore } from "../stores/gameStore";
import { useOperationStore } from "../stores/operationStore";

/** The text as the player reads it: each line without the folder it names; null when nothing was cut. */
function withoutPaths(text: string): string | null {
  const lines = text.split("\n").map((l) => reasonWords(l) || l);
  const plain = lines.join("\n");
  return plain === text ? null : plain;
}

/**
 * The page's own modal message (a native dialog element: focus stays inside, Escape closes). When the game's
 * health failed it offers Repair beside Close; a folder named in the text waits under Details.
 */
export function MessageDialog() {
  const message = useDialogStore((s) => s.message);
  const close = useDialogStore((s) => s.close);
  const health = useGameStore((s) => s.health);
  const run = useOperationStore((s) => s.run);
  const dialog = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const detailId = useId();
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const d = dialog.current;
    if (!d) return;
    if (message && !d.open) d.showModal();
    if (!message && d.open) d.close();
    setOpen(false);
  }, [message]);

  const plain = message ? withoutPaths(message.text) : null;
  const canRepair = message !== null && health?.ok === false;
  return (
    <dialog
      ref={dialog}
      aria-labelledby={titleId}
      data-testid="message-dialog"
      className="m-auto w-[380px] rounded-[18px] border border-neutral-700 bg-neutral-950 p-5 text-neutral-100 shadow-[0_24px_60px_-12px_rgba(0,0,0,0.9)] backdrop:bg-black/70"
      onCancel={(e) => {
        e.preventDefault();
        close();
      }}
    >
      {message ? (
        <>
          <h2 id={titleId} className="text-[14px] leading-5 font-extrabold">
            {message.title}
          </h2>
          <p className="mt-2 text-[13px] leading-5 whitespace-pre-line text-neutral-200" data-testid="message-text">
            {plain ?? message.text}
          </p>
          {plain !== null ? (
            <div className="mt-2">
              <button type="button" className="vessa-btn" aria-expanded={open} aria-controls={open ? detailId : undefined} onClick={() => setOpen((o) => !o)}>
                Details
                {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
              </button>
              {open ? (
                <pre id={detailId} className="mt-2 rounded-[10px] border border-neutral-800 bg-black/50 px-2.5 py-2 text-[11px] leading-snug break-words whitespace-pre-wrap text-neutral-300 select-text" data-testid="message-detail">
                  {message.text}
                </pre>
              ) : null}
            </div>
          ) : null}
          <div className="mt-4 flex justify-end gap-2">
            {canRepair ? (
              <button
                type="button"
                className="vessa-btn vessa-btn-warning"
                onClick={() => {
                  close();
                  void run("RepairGamePacks");
                }}
              >
                <Wrench size={14} aria-hidden="true" />
                Repair
              </button>
            ) : null}
            <button type="button" className="vessa-btn vessa-btn-primary" onClick={close} autoFocus>
              Close
            </button>
          </div>
        </>
      ) : null}
    </dialog>
  );
}
