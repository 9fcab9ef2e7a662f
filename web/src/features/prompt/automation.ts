import * as prompt from "./index";

export const hooks = { prompt: { ...prompt } };
