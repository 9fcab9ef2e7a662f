import * as backend from "./index";

// The end-to-end tests call the bundle's own backend client.
export const hooks = { backend };
