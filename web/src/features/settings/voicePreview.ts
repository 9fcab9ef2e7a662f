import { errorText } from "../../platform/bridge";

// Voice samples in the picker: one preview at a time; a generation number makes sure that a
// sample stopped or replaced cannot clear the state of the one that followed it.

export type PreviewState = { id: string; phase: "loading" | "playing" } | null;

export interface PreviewDeps {
  speak: (text: string, voice: string) => Promise<void>;
  stop: () => void;
  onState: (state: PreviewState) => void;
  log: (...parts: unknown[]) => void;
}

export const warmUpMs = 900;

export function createVoicePreview(deps: PreviewDeps) {
  let generation = 0;
  let state: PreviewState = null;
  const set = (next: PreviewState) => {
    state = next;
    deps.onState(next);
  };

  async function press(voice: { id: string; sampleLine: string }): Promise<void> {
    if (state?.id === voice.id) {
      generation += 1;
      deps.stop();
      set(null);
      return;
    }
    generation += 1;
    const mine = generation;
    deps.stop();
    set({ id: voice.id, phase: "loading" });
    const timer = setTimeout(() => {
      if (generation === mine && state?.id === voice.id) set({ id: voice.id, phase: "playing" });
    }, warmUpMs);
    try {
      await deps.speak(voice.sampleLine, voice.id);
    } catch (error) {
      deps.log("[voice-picker] preview failed:", errorText(error));
    }
    clearTimeout(timer);
    if (generation === mine) set(null);
  }

  function dispose(): void {
    generation += 1;
    deps.stop();
  }

  return { press, dispose, current: () => state };
}
