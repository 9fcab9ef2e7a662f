import { applyCardAction, applyCardSources, applyCardText, initialCardModel } from "./cardState";
import { isWebAddress, parseCardMarkdown, parseInlineMarkdown } from "./markdown";

export const hooks = {
  card: {
    parseCardMarkdown,
    parseInlineMarkdown,
    isWebAddress,
    initialCardModel,
    applyCardText,
    applyCardAction,
    applyCardSources,
  },
};
