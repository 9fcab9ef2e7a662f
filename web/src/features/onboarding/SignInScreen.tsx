import { SkyBackdrop } from "../../shared/SkyBackdrop";
import { Avatar, AvatarMood } from "../../shared/Avatar";
import { currentTheme } from "../../shared/theme";
import { SignInBlock, type SignInActions } from "./SignInBlock";

export const tagLine = "Powered by Caldenmoor · a Tindral company";

/** Shown whenever onboarding is done but nobody is signed in. */
export function SignInScreen(props: SignInActions) {
  const dark = currentTheme() === "dark";
  return (
    <main class="mw-screen mw-signin" data-testid="sign-in-screen" data-window-role="main">
      <SkyBackdrop />
      <div class="mw-drag-strip mw-drag-strip-32" />
      <div class="mw-signin-column">
        <div class="mw-fade-up mw-avatar-glow">
          <Avatar size={144} mood={AvatarMood.Smile} className="mw-float" />
        </div>
        <img
          class="mw-wordmark mw-fade-up"
          src={dark ? "/brand/wordmark-white.png" : "/brand/wordmark-black.png"}
          alt="Caldenmoor"
        />
        <p class="mw-product-name">Merrowin</p>
        <h1 class="mw-hero-title mw-fade-up" style={{ animationDelay: "60ms" }}>
          Your AI tutor that <span class="mw-neon">points and explains</span>.
        </h1>
        <p class="mw-dim mw-fade-up" style={{ animationDelay: "60ms" }}>
          Summon Ravo beside your cursor. Ask out loud or by typing, and he’ll fly to the exact
          pixel and walk you through it.
        </p>
        <div class="mw-fade-up" style={{ animationDelay: "120ms" }}>
          <SignInBlock {...props} />
        </div>
        <p class="mw-footer-line">{tagLine}</p>
      </div>
    </main>
  );
}
