import {
  clearAuthRecord,
  currentJwt,
  endSession,
  isSignedIn,
  patchAuthRecord,
  readAuthRecord,
  refreshJwt,
  setCurrentJwt,
  writeAuthRecord,
  type AuthRecord,
} from "./tokens";
import { mountedAuthController } from "./AuthProvider";

// The end-to-end tests drive the token layer and the mounted account provider of this bundle.
// Reading the record is for the tests' checks of what is stored; it never reaches the console.

function provider() {
  const controller = mountedAuthController();
  if (!controller) throw new Error("The account provider is not mounted in this window");
  return controller;
}

export const hooks = {
  auth: {
    currentJwt,
    isSignedIn,
    setCurrentJwt,
    refreshJwt,
    endSession,
    readAuthRecord,
    writeAuthRecord: (record: AuthRecord) => writeAuthRecord(record),
    patchAuthRecord,
    clearAuthRecord,
    state: () => mountedAuthController()?.getState() ?? null,
    signIn: () => provider().signIn(),
    signUp: () => provider().signUp(),
    cancel: () => provider().cancel(),
    logout: () => provider().logout(),
    refreshSession: () => provider().refreshSession(),
  },
};
