import { useState } from "preact/hooks";
import { appEvents, useAppEvent } from "../foundation/events";
import type { AssistantMode } from "../foundation/records";

const modes: readonly AssistantMode[] = ["idle", "listening", "thinking", "speaking"];

/** The assistant mode and audio level as the recording or answering window announces them. */
export function useAssistantMode(): { mode: AssistantMode; level: number } {
  const [mode, setMode] = useState<AssistantMode>("idle");
  const [level, setLevel] = useState(0);
  useAppEvent(appEvents.mode, ({ payload }) => {
    if (modes.includes(payload?.mode)) setMode(payload.mode);
  });
  useAppEvent(appEvents.audio, ({ payload }) => {
    const next = Number(payload?.level);
    setLevel(Number.isFinite(next) ? Math.min(1, Math.max(0, next)) : 0);
  });
  return { mode, level };
}
