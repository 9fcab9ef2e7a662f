import * as voice from "./index";

export const hooks = { voice };
