import { CtaButton } from "../../shared/CtaButton";
import { Icon } from "../../shared/Icon";
import { LiquidGlass } from "../../shared/LiquidGlass";

export interface SignInActions {
  awaiting: boolean;
  authError: string | null;
  signIn: () => unknown;
  signUp: () => unknown;
  cancel: () => unknown;
}

/** The sign-in buttons, or the waiting panel while the browser sign-in is pending. */
export function SignInBlock({ awaiting, authError, signIn, signUp, cancel }: SignInActions) {
  return (
    <div class="mw-signin-block" data-testid="sign-in-block">
      {awaiting ? (
        <LiquidGlass blurIntensity="lg" className="mw-signin-wait" data-testid="sign-in-waiting">
          <Icon name="loader" size={22} class="mw-spin mw-neon" />
          <p class="mw-signin-wait-title">Waiting for sign-in in your browser…</p>
          <p class="mw-dim">Approve the request in the tab that just opened.</p>
          <button
            type="button"
            class="mw-text-button"
            data-testid="sign-in-cancel"
            onClick={() => void cancel()}
          >
            Cancel
          </button>
        </LiquidGlass>
      ) : (
        <>
          <CtaButton data-testid="sign-in-button" onClick={() => void signIn()}>
            <Icon name="login" /> Sign in with Caldenmoor
          </CtaButton>
          <button
            type="button"
            class="mw-text-button"
            data-testid="sign-up-button"
            onClick={() => void signUp()}
          >
            Don’t have an account? <span class="mw-neon">Create one</span>
          </button>
        </>
      )}
      {authError && (
        <p class="mw-amber" role="alert" data-testid="sign-in-error">
          {authError}
        </p>
      )}
    </div>
  );
}
