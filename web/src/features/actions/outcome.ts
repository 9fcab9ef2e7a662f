import { linuxWording } from "../../foundation/linuxWording";
import { openPane } from "./guide";
import type { PlanOutcome } from "./runner";

export const nameLimit = 40;

const accessibilityText =
  "I couldn't do that . Turn on Accessibility for Merrowin in System Settings so I can control the mouse and keyboard, then try again.";
const automationText =
  "I couldn't do that . Turn on Automation for Merrowin in System Settings (Privacy & Security → Automation) so I can control your apps, then try again.";
const automationDeniedText =
  "I couldn't do that. macOS blocked me from controlling your apps. Turn on Automation for Merrowin in System Settings, then try again.";

/** The words to speak for a finished plan; a missing permission also opens where to grant it. */
export function outcomeText(outcome: PlanOutcome): string {
  if (outcome.permissionBlocked === "accessibility") {
    openPane("accessibility");
    return linuxWording(accessibilityText);
  }
  if (outcome.permissionBlocked === "automation") {
    openPane("automation");
    return linuxWording(automationText);
  }
  const failure = outcome.failure;
  if (failure?.reason === "automation_denied") {
    openPane("automation");
    return linuxWording(automationDeniedText);
  }
  if (failure?.reason === "not_found") {
    const trimmed = failure.step.arg.trim();
    const name = trimmed.length > nameLimit ? `${trimmed.slice(0, nameLimit)}…` : trimmed;
    return name === ""
      ? "I couldn't find that on screen. Tell me where it is and I'll try again."
      : `I couldn't find "${name}" on screen. Tell me where it is and I'll try again.`;
  }
  if (failure) return `I got ${outcome.ran} of ${outcome.total} steps done, then hit a snag.`;
  return "Done.";
}
