import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useMemo, useState } from "preact/hooks";
import type { AuthUser } from "./tokens";
import { AuthController, type AuthState } from "./authController";

// The account provider of the main window: one controller for the window's life, its state
// offered to the screens through `useAuth`.

export interface AuthContextValue {
  user: AuthUser | null;
  isAuthed: boolean;
  isLoading: boolean;
  awaiting: boolean;
  authError: string | null;
  signInAddress: string | null;
  unreachable: boolean;
  signIn: () => Promise<void>;
  signUp: () => Promise<void>;
  cancel: () => void;
  logout: () => Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

let mounted: AuthController | null = null;

/** The mounted provider's controller, or null (the end-to-end hooks reach it here). */
export function mountedAuthController(): AuthController | null {
  return mounted;
}

export function AuthProvider({
  children,
  controller: given,
}: {
  children?: ComponentChildren;
  controller?: AuthController;
}) {
  const controller = useMemo(() => given ?? new AuthController(), [given]);
  const [state, setState] = useState<AuthState>(() => controller.getState());

  useEffect(() => {
    mounted = controller;
    const unsubscribe = controller.subscribe(setState);
    setState(controller.getState());
    void controller.start();
    return () => {
      unsubscribe();
      controller.dispose();
      if (mounted === controller) mounted = null;
    };
  }, [controller]);

  const value = useMemo<AuthContextValue>(
    () => ({
      ...state,
      isAuthed: state.user !== null,
      signIn: () => controller.signIn(),
      signUp: () => controller.signUp(),
      cancel: () => controller.cancel(),
      logout: () => controller.logout(),
    }),
    [state, controller],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within AuthProvider");
  return value;
}
