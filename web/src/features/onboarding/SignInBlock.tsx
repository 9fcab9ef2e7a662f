import { CopyButton } from "../../shared/CopyButton";
import { CtaButton } from "../../shared/CtaButton";
import { Icon } from "../../shared/Icon";
import { LiquidGlass } from "../../shared/LiquidGlass";
import { unreachableMessage } from "../auth";

export interface SignInActions {
  awaiting: boolean;
  authError: string | null;
  /** The page to open by hand when no browser opened (null when one did). */
  signInAddress?: string | null;
  /** The pending sign-in's last poll could not reach the service. */
  unreachable?: boolean;
  signIn: () => unknown;
  signUp: () => unknown;
  cancel: () => unknown;
}

/** The sign-in buttons, or the waiting panel while the browser sign-in is pending. */
export function SignInBlock({
  awaiting,
  authError,
  signInAddress,
  unreachable,
  signIn,
  signUp,
  cancel,
}: SignInActions) {
  return (
    <div class="mw-signin-block" data-testid="sign-in-block">
      {awaiting ? (
        <LiquidGlass blurIntensity="lg" className="mw-signin-wait" data-testid="sign-in-waiting">
          <Icon name="loader" size={22} class="mw-spin mw-neon" />
          <p class="mw-signin-wait-title">Waiting for sign-in in your browser…</p>
          {signInAddress ? (
            <>
              <p class="mw-dim">Open this address in a browser to sign in:</p>
              <div class="mw-row mw-signin-address">
                <code class="mw-grow" data-testid="sign-in-address">
                  {signInAddress}
                </code>
                <CopyButton testId="sign-in-copy" text={() => signInAddress} />
              </div>
            </>
          ) : (
            <p class="mw-dim">Approve the request in the tab that just opened.</p>
          )}
          {unreachable && (
            <p class="mw-amber" role="status" data-testid="sign-in-unreachable">
              {unreachableMessage}
            </p>
          )}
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
