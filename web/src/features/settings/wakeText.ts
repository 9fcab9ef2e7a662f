// What the Controls tab says about the wake phrase. The words come from the wake helper through
// the main window (an error word, then detail words); the texts name what a Linux user can do.

export const wakeRetryNote = "Merrowin retries automatically";

function detailOf(words: readonly string[]): string {
  const detail = words[1];
  return detail ? ` (${detail})` : "";
}

/** The user-facing sentence for a wake error ("mic_unavailable engine busy", "speech_denied"). */
export function wakeErrorText(error: string): string {
  const words = error.trim().split(/\s+/);
  const code = words[0] ?? "";
  const detail = detailOf(words);
  if (code.startsWith("speech_denied") || code.startsWith("speech_restricted")) {
    return "You haven't allowed Merrowin to listen for the wake word. To allow on-device listening, press Grant next to Speech Recognition in Settings → Access.";
  }
  if (code.startsWith("speech_not_determined") || code.startsWith("speech_unknown")) {
    return "Merrowin hasn't been allowed to listen for the wake word yet. Flip the toggle off and on and click Allow on the question, or press Grant next to Speech Recognition in Settings → Access.";
  }
  if (code === "speech_unavailable") {
    return "The on-device speech model isn't installed on this computer, so the wake word can't run here.";
  }
  if (code === "recognition_failing") {
    return `Speech recognition keeps failing${detail}. ${wakeRetryNote}. If it persists, check that a working microphone is the default input in your sound settings.`;
  }
  if (code === "asset_download_failed") {
    return `Couldn't set up the on-device speech model${detail}. Check free disk space in your home folder; ${wakeRetryNote.charAt(0).toLowerCase()}${wakeRetryNote.slice(1)}.`;
  }
  if (code === "ondevice_unavailable" || code === "recognizer_unavailable") {
    return `On-device speech recognition isn't ready on this computer yet. ${wakeRetryNote}.`;
  }
  if (code.startsWith("mic") || code.startsWith("audio_engine")) {
    return `Couldn't open the microphone for wake-word listening${detail}. Check that a microphone is connected and not muted.`;
  }
  return `The wake-word listener stopped. ${wakeRetryNote}; flip the toggle off and on to retry right away.`;
}

export type WakeStatusLine =
  | { kind: "downloading"; text: string }
  | { kind: "error"; text: string }
  | { kind: "listening"; text: string };

/** The one status line under the wake-word switch. */
export function wakeStatusLine(wakeState: string | null, wakeError: string | null): WakeStatusLine {
  const state = wakeState ?? "";
  const downloading = state === "asset_downloading" || state.startsWith("asset_progress");
  if (downloading) {
    const percent = Number(state.split(/\s+/)[1]);
    const part =
      state.startsWith("asset_progress ") && Number.isFinite(percent) ? ` (${percent}%)` : "";
    return {
      kind: "downloading",
      text: `Preparing the on-device speech model${part}. It switches on by itself when it's ready.`,
    };
  }
  if (wakeError) return { kind: "error", text: wakeErrorText(wakeError) };
  return { kind: "listening", text: "Listening: say “Hey Merrowin” any time." };
}

/** Whether the test box shows "Wake word detected!" at `now`. */
export function wakeRecentlyHeard(lastWakeAt: number | null, now: number): boolean {
  return lastWakeAt !== null && now - lastWakeAt < 4000;
}
