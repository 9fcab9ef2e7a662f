import * as capture from "./index";

export const hooks = { capture: { ...capture } };
