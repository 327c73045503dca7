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
 * inside it and Escape cancels). The safe choice has the focus.
 */
export function ConfirmDialog({ title, message, confirmLabel, cancelLabel, onConfirm, onCancel }: ConfirmDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  useEffect(() => {
    const d = dialog.current;
    if (d && !d.open) d.showModal();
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
        <button type="button" className="vessa-btn vessa-btn-primary" onClick={onCancel} autoFocus>
          {cancelLabel}
        </button>
      </div>
    </dialog>
  );
}
