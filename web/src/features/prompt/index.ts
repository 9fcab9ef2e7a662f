export * from "./systemPrompt";
export * from "./answerTags";
export * from "./intents";
export * from "./appKey";
