import { pageTurns } from "./pageTurns";
import { firstAnswerLine, parseLessonSteps } from "./answerText";

export const hooks = { turn: { ...pageTurns, firstAnswerLine, parseLessonSteps } };
