// The account and sign-in feature: the token layer every window uses and the main window's
// account provider.

export * from "./tokens";
export { createAccountClient, accountClient, type AccountClient } from "./accountClient";
export {
  AuthController,
  deviceName,
  refreshPeriodMs,
  pollIntervalMs,
  pollGiveUpMs,
  signInPageAddress,
  unreachableMessage,
  type AuthState,
} from "./authController";
export {
  AuthProvider,
  useAuth,
  mountedAuthController,
  type AuthContextValue,
} from "./AuthProvider";
