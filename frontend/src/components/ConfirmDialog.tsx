import { useEffect, useId, useRef } from "react";

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * A modal question inside the page (the native dialog element: focus is kept
 * inside it and Escape cancels). The safe choice has the focus; once answered,
 * focus goes back to where it was, as the dialog leaves the page without closing.
 */
export function ConfirmDialog({ title, message, confirmLabel, cancelLabel, onConfirm, onCancel }: ConfirmDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const safe = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  useEffect(() => {
    const d = dialog.current;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // showModal focuses the first button (the risky one): the safe one is focused after it.
    if (d && !d.open) d.showModal();
    safe.current?.focus();
    return () => {
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (lost && opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <dialog
      ref={dialog}
      aria-labelledby={titleId}
      className="m-auto w-[360px] rounded-[18px] border border-neutral-700 bg-neutral-950 p-5 text-neutral-100 shadow-[0_24px_60px_-12px_rgba(0,0,0,0.9)] backdrop:bg-black/70"
      onCancel={(e) => {
        e.preventDefault();
        onCancel();
      }}
    >
      <h2 id={titleId} className="text-[14px] leading-5 font-extrabold">
        {title}
      </h2>
      <p className="mt-2 text-[13px] leading-5 text-neutral-300">{message}</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="vessa-btn vessa-btn-danger" onClick={onConfirm}>
          {confirmLabel}
        </button>
        <button ref={safe} type="button" className="vessa-btn vessa-btn-primary" onClick={onCancel}>
          {cancelLabel}
        </button>
      </div>
    </dialog>
  );
}
