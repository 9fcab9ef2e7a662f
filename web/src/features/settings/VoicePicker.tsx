import { useEffect, useMemo, useState } from "preact/hooks";
import { voiceCatalog } from "../../foundation/voices";
import { Icon } from "../../shared/Icon";
import { speakHosted, stopHostedSpeech } from "../voice";
import { createVoicePreview, type PreviewState } from "./voicePreview";

export interface VoicePickerProps {
  value: string;
  onChange: (id: string) => void;
}

export function VoicePicker({ value, onChange }: VoicePickerProps) {
  const [preview, setPreview] = useState<PreviewState>(null);
  const [broken, setBroken] = useState<ReadonlySet<string>>(new Set());
  const controller = useMemo(
    () =>
      createVoicePreview({
        speak: speakHosted,
        stop: stopHostedSpeech,
        onState: setPreview,
        log: (...parts) => console.warn(...parts),
      }),
    [],
  );
  useEffect(() => () => controller.dispose(), [controller]);

  return (
    <div class="mw-voice-grid" role="radiogroup" aria-label="Voice" data-testid="voice-picker">
      {voiceCatalog.map((voice) => {
        const selected = voice.id === value;
        const mine = preview?.id === voice.id ? preview : null;
        return (
          <div
            key={voice.id}
            role="radio"
            aria-checked={selected}
            tabIndex={0}
            class={`mw-voice-card mw-glass${selected ? " mw-voice-card-selected" : ""}`}
            style={{ "--voice-accent": voice.accent }}
            data-testid={`voice-${voice.id}`}
            onClick={() => onChange(voice.id)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                onChange(voice.id);
              }
            }}
          >
            {selected && (
              <span class="mw-voice-check">
                <Icon name="check" size={12} />
              </span>
            )}
            <span class={`mw-voice-avatar${selected || mine ? " mw-voice-avatar-ring" : ""}`}>
              <span class="mw-voice-letter">{voice.label.charAt(0)}</span>
              {!broken.has(voice.id) && (
                <img
                  src={voice.avatar}
                  alt=""
                  onError={() => setBroken(new Set([...broken, voice.id]))}
                />
              )}
            </span>
            <strong>{voice.label}</strong>
            <span class="mw-dim">{voice.description}</span>
            <button
              type="button"
              class={`mw-ghost mw-small-button mw-voice-preview${mine ? " mw-voice-previewing" : ""}`}
              title={mine ? "Stop preview" : `Hear ${voice.label}`}
              onClick={(event) => {
                event.stopPropagation();
                void controller.press(voice);
              }}
            >
              {mine?.phase === "loading" ? (
                <>
                  <Icon name="loader" class="mw-spin" /> Warming up…
                </>
              ) : mine?.phase === "playing" ? (
                <>
                  <Icon name="square" /> Stop
                </>
              ) : (
                <>
                  <Icon name="play" /> Preview
                </>
              )}
            </button>
          </div>
        );
      })}
    </div>
  );
}
