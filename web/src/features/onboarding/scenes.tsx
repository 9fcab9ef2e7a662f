import { Avatar, AvatarMood, type AvatarMoodValue } from "../../shared/Avatar";
import { glassPill } from "../../shared/glassPill";
import { Icon } from "../../shared/Icon";

export type SceneKey = "summon" | "live" | "ask" | "point" | "lessons";

export interface Scene {
  key: SceneKey;
  title: [string, string];
  body: string;
  points: [string, string, string];
  mood: AvatarMoodValue;
}

// Shortcut names as a PC keyboard prints them (the defaults grab Ctrl+Alt+V and Ctrl+Alt+Z).
export const scenes: readonly Scene[] = [
  {
    key: "summon",
    title: ["Summon your ", "merrowin"],
    body: "Call your merrowin to your cursor whenever you need a hand.",
    points: [
      "Just say “Hey Merrowin” or “Hey Ravo” out loud and a live conversation opens, no keys at all",
      "Or press your shortcut: hold-to-talk Ctrl+Alt+V or hands-free Ctrl+Alt+Z by default (change both in Settings › Controls)",
      "Or tap the glowing orb, or the little edge bubble on your screen",
    ],
    mood: AvatarMood.Surprised,
  },
  {
    key: "live",
    title: ["Just ", "talk"],
    body: "It is a real back-and-forth conversation, not a one-shot question.",
    points: [
      "Ravo keeps listening and answers in real time, so follow-ups just flow",
      "He sees your screen while you talk, and can point, click, and search the live web",
      "Say goodbye, go quiet for a bit, or tap Stop on the orb to wrap up",
    ],
    mood: AvatarMood.Happy,
  },
  {
    key: "ask",
    title: ["Ask out ", "loud"],
    body: "Ask about anything on your screen. No copy-paste, no tab-switching.",
    points: [
      "Hold the orb or your hold-to-talk key, or tap your hands-free key, then just talk",
      "Prefer typing? Tap “Use keyboard” and type your question",
      "Say “stop” to cancel, or “repeat” to hear it again",
    ],
    mood: AvatarMood.Smile,
  },
  {
    key: "point",
    title: ["See exactly ", "where to click"],
    body: "Your merrowin flies to the exact spot and highlights it for you.",
    points: [
      "Ask “where do I click to…?” and watch it point",
      "It even tells you which screen, e.g. “on your main display”",
      "A glowing ring marks the precise spot to click",
    ],
    mood: AvatarMood.Idle,
  },
  {
    key: "lessons",
    title: ["Step-by-step ", "lessons"],
    body: "For bigger tasks, get one clear step at a time.",
    points: [
      "Ask “how do I export this?” for a guided walk-through",
      "Say “next” when you’re ready for the following step",
      "Need to bail? Press Ctrl+Shift+Esc any time to dismiss it",
    ],
    mood: AvatarMood.Happy,
  },
];

const pill = `${glassPill} mw-ob-pill`;

/** The looping picture of one feature scene. */
export function SceneStage({ scene, mood }: { scene: SceneKey; mood: AvatarMoodValue }) {
  return (
    <div class="mw-ob-stage" data-scene={scene}>
      <div class="mw-ob-drawing">
        {scene === "summon" && (
          <>
            <span class={`${pill} mw-ob-at-tl`} style={{ animationDelay: "150ms" }}>
              <Icon name="mic" size={13} /> “Hey Merrowin”
            </span>
            <span class="mw-ob-ring" />
            <span class="mw-ob-pop">
              <Avatar size={96} mood={mood} />
            </span>
            <span class="mw-ob-cursor">
              <Icon name="pointer" size={22} />
            </span>
            <span class={`${pill} mw-ob-at-br`} style={{ animationDelay: "450ms" }}>
              Ctrl+Alt+V · Ctrl+Alt+Z
            </span>
          </>
        )}
        {scene === "live" && (
          <>
            <span class={`${pill} mw-ob-at-tl`}>
              <span class="mw-card-live-dot" /> Live
            </span>
            <span class="mw-float mw-ob-at-bl">
              <Avatar size={80} mood={mood} />
            </span>
            <div class="mw-ob-chat">
              <span class="mw-ob-msg mw-ob-msg-user mw-fade-up" style={{ animationDelay: "150ms" }}>
                “What changed on this page?”
              </span>
              <span class="mw-ob-msg mw-fade-up" style={{ animationDelay: "550ms" }}>
                The pricing table. Want me to point?
              </span>
              <span class="mw-ob-msg mw-ob-msg-user mw-fade-up" style={{ animationDelay: "950ms" }}>
                “Yes, show me”
              </span>
            </div>
            <span class={`${pill} mw-ob-at-br mw-fade-up`} style={{ animationDelay: "1300ms" }}>
              <Icon name="square" size={11} /> Stop
            </span>
          </>
        )}
        {scene === "ask" && (
          <div class="mw-ob-column">
            <span class="mw-avatar-glow">
              <Avatar size={96} mood={mood} />
            </span>
            <span class={`${pill} mw-fade-up`} style={{ animationDelay: "200ms" }}>
              “Where do I save this file?”
            </span>
            <span class="mw-ob-bars">
              {[0, 1, 2, 3, 4].map((index) => (
                <span
                  key={index}
                  class="mw-ob-bar"
                  style={{ animationDelay: `${index * 0.12}s` }}
                />
              ))}
            </span>
            <span class="mw-dim">Listening…</span>
          </div>
        )}
        {scene === "point" && (
          <>
            <span class="mw-ob-fly">
              <Avatar size={76} mood={mood} />
            </span>
            <div class="mw-ob-window">
              <div class="mw-ob-window-dots">
                <i style={{ background: "#ff5f57" }} />
                <i style={{ background: "#febc2e" }} />
                <i style={{ background: "#28c840" }} />
              </div>
              <i class="mw-ob-textbar" />
              <i class="mw-ob-textbar mw-ob-textbar-short" />
              <span class="mw-ob-export">
                <Icon name="download" size={13} /> Export
                <span class="mw-ob-target" />
              </span>
              <span class="mw-ob-bubble">Click here</span>
            </div>
          </>
        )}
        {scene === "lessons" && (
          <div class="mw-ob-lessons">
            <Avatar size={84} mood={mood} />
            <ol>
              <li class="mw-fade-up" style={{ animationDelay: "250ms" }}>
                <span class="mw-ob-disc mw-ob-disc-done">
                  <Icon name="check" size={12} />
                </span>
                Open the File menu
              </li>
              <li class="mw-fade-up" style={{ animationDelay: "700ms" }}>
                <span class="mw-ob-disc">2</span>Choose “Export…”
              </li>
              <li class="mw-fade-up" style={{ animationDelay: "1150ms" }}>
                <span class="mw-ob-disc">3</span>Say “next” for the next step
              </li>
            </ol>
          </div>
        )}
      </div>
    </div>
  );
}
