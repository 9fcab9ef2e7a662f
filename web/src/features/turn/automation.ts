import { pageTurnDeps, pageTurns } from "./pageTurns";
import { firstAnswerLine, parseLessonSteps } from "./answerText";
import { createTurnPipeline } from "./pipeline";

// `createTurnPipeline` and the real collaborators let the turn benchmark time each one.
export const hooks = {
  turn: { ...pageTurns, firstAnswerLine, parseLessonSteps, createTurnPipeline, pageTurnDeps },
};
