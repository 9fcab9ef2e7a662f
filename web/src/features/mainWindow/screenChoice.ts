export type MainScreen = "onboarding" | "loading" | "signIn" | "assistant";

/** Which screen the main window shows, in this order of precedence. */
export function chooseScreen(state: {
  onboarded: boolean;
  authLoading: boolean;
  signedIn: boolean;
}): MainScreen {
  if (!state.onboarded) return "onboarding";
  if (state.authLoading) return "loading";
  if (!state.signedIn) return "signIn";
  return "assistant";
}
