import { pageTurns } from "./pageTurns";

// This page's turns. Each window that runs turns keeps its own state (pending plan, lesson, last
// answer, conversation id); the per-app history file is shared.

export { createTurnPipeline, texts as turnTexts } from "./pipeline";
export type { TurnDeps, TurnPipeline, TurnResult, TurnOptions, PendingPlan } from "./pipeline";
export {
  firstAnswerLine,
  parseLessonSteps,
  partialAnswerText,
  textModeDurationMs,
} from "./answerText";

export const runTextTurn = pageTurns.runTextTurn;
export const runVoiceTurn = pageTurns.runVoiceTurn;
export const runPendingPlan = pageTurns.runPendingPlan;
export const cancelPendingPlan = pageTurns.cancelPendingPlan;
export const getConversationId = pageTurns.getConversationId;
export const setConversationId = pageTurns.setConversationId;
export const turnState = pageTurns.state;
