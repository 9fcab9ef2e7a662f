import { comboFromKeyEvent, shortcutSymbols } from "../settings/shortcutSymbols";
import { mountedMainWindow } from "./mounted";
import { updates } from "./collaborators";

function controller() {
  const mounted = mountedMainWindow();
  if (!mounted) throw new Error("the main window is not mounted");
  return mounted.controller;
}

export const hooks = {
  mainWindow: {
    state: () => controller().state,
    shortcutReport: () => mountedMainWindow()?.shortcutReport() ?? null,
    toggleHandsFree: () => controller().toggleHandsFree(),
    startRecording: (kind: "hold" | "toggle") => controller().startRecording(kind),
    finishRecording: () => controller().finishRecording(),
    cancelRecording: () => controller().cancelRecording(),
    askTyped: (text: string) => controller().askTyped(text),
    checkForUpdate: () => updates.checkForUpdate(),
    installUpdate: () => updates.installUpdate(),
    shortcutSymbols,
    comboFromKeyEvent,
  },
};
