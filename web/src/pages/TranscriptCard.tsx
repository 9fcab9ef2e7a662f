import { useState } from "preact/hooks";
import { appEvents, useAppEvent } from "../foundation/events";

/** The floating transcript card: the latest line said, as the turn or live session sends it. */
export function TranscriptCard() {
  const [line, setLine] = useState<{ role: "user" | "assistant"; text: string } | null>(null);
  useAppEvent(appEvents.cardText, ({ payload }) => {
    if (typeof payload?.text === "string") setLine({ role: payload.role, text: payload.text });
  });
  return (
    <section class="mw-card mw-glass" data-window-role="card" aria-live="polite">
      <h2 class="mw-card-title">Ravo</h2>
      {line && (
        <p class={`mw-card-line mw-card-line-${line.role === "user" ? "user" : "assistant"}`}>
          {line.text}
        </p>
      )}
    </section>
  );
}
