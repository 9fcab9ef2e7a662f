import * as actions from "./index";

export const hooks = { actions };
