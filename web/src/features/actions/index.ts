export {
  parseActionTags,
  isRiskyStep,
  isRiskyPlan,
  type ActionStep,
  type ActionKind,
} from "./plan";
export {
  runActionPlan,
  cancelActions,
  typeByPaste,
  holdOn,
  dragBetween,
  settleAfter,
  type ActionContext,
  type PlanOutcome,
  type PlanFailure,
} from "./runner";
export { outcomeText } from "./outcome";
export { linuxCombo, modifierNames } from "./keyCombos";
export {
  useActionGuide,
  usePaneOpener,
  type GuideFunction,
  type GuideOutcome,
  type GuideOptions,
  type ScreenRect,
} from "./guide";
