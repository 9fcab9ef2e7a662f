import type { PermissionKind } from "../capture";
import type { IconName } from "../../shared/Icon";

export interface PermissionRowText {
  id: PermissionKind;
  label: string;
  /** Settings' short hint. */
  hint: string;
  /** The onboarding step's longer hint. */
  longHint: string;
  icon: IconName;
}

// Linux has no per-app privacy switches for most of these: the row says what the assistant
// needs, and the guidance under it (from the capture feature) says how to provide it here.
export const permissionRows: readonly PermissionRowText[] = [
  {
    id: "accessibility",
    label: "Accessibility",
    hint: "Point at and move the cursor",
    longHint: "Lets your merrowin point at and move the cursor",
    icon: "pointer",
  },
  {
    id: "automation",
    label: "Automation",
    hint: "Read the UI + control apps (X11 input)",
    longHint: "Lets your merrowin read the UI and control apps through X11 input",
    icon: "workflow",
  },
  {
    id: "screen",
    label: "Screen Recording",
    hint: "See your screen to answer questions",
    longHint: "Lets your merrowin see your screen to answer questions",
    icon: "monitor",
  },
  {
    id: "microphone",
    label: "Microphone",
    hint: "Hold to talk",
    longHint: "Lets you hold to talk to Ravo",
    icon: "mic",
  },
  {
    id: "speech",
    label: "Speech Recognition",
    hint: "“Hey Merrowin” wake word (on-device)",
    longHint: "Lets you say “Hey Merrowin” to summon it hands-free (on-device)",
    icon: "audio",
  },
];
