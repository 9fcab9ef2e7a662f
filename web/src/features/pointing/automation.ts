import * as pointing from "./index";

export const hooks = { pointing: { ...pointing } };
