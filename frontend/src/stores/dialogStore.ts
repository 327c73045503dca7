import { create } from "zustand";

/** A message the page shows in its own modal dialog (never the web engine's alert box, which is titled with
 * the page's address). */
export interface PageMessage {
  title: string;
  text: string;
}

export interface DialogState {
  message: PageMessage | null;
  show: (message: PageMessage) => void;
  close: () => void;
}

export const useDialogStore = create<DialogState>()((set) => ({
  message: null,
  show(message) {
    set({ message });
  },
  close() {
    set({ message: null });
  },
}));

/** Shows a failed start of the game. */
export function showStartFailure(text: string): void {
  useDialogStore.getState().show({ title: "The game did not start", text });
}
