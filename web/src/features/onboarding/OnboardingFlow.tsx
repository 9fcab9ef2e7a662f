import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { loadSettings } from "../../foundation/settings";
import { Avatar, AvatarMood } from "../../shared/Avatar";
import { CtaButton } from "../../shared/CtaButton";
import { glassPill } from "../../shared/glassPill";
import { Icon } from "../../shared/Icon";
import { SkyBackdrop } from "../../shared/SkyBackdrop";
import {
  permissionKinds,
  permissionStatus,
  requestPermission,
  type PermissionAnswer,
  type PermissionKind,
} from "../capture";
import { applyTheme } from "../settings/theme";
import { firstName as firstNameOf } from "../mainWindow/statusText";
import {
  allGranted,
  goBack,
  goOn,
  mergeChecks,
  sceneCount,
  startPosition,
  stepNames,
  unknownPermissions,
  type FlowPosition,
  type PermissionMap,
} from "./flow";
import { PermissionList } from "./PermissionList";
import { SceneStage, scenes } from "./scenes";
import { SignInBlock, type SignInActions } from "./SignInBlock";
import { tagLine } from "./SignInScreen";

export interface OnboardingAuth extends SignInActions {
  isAuthed: boolean;
  user: { name?: string | null; email?: string | null } | null;
}

export interface OnboardingProps {
  onComplete: () => void;
  auth: OnboardingAuth;
  check?: (kind: PermissionKind) => Promise<PermissionAnswer>;
  request?: (kind: PermissionKind) => Promise<PermissionAnswer>;
}

function WordmarkPair() {
  // Onboarding always shows in the light theme.
  return <img class="mw-wordmark" src="/brand/wordmark-black.png" alt="Caldenmoor" />;
}

function StepBadge({ icon }: { icon: "login" | "pointer" }) {
  return (
    <div class="mw-step-badge">
      <Icon name={icon} size={24} class="mw-neon" />
    </div>
  );
}

function ProgressDots({ active, count }: { active: number; count: number }) {
  return (
    <div class="mw-progress-dots" aria-hidden="true">
      {Array.from({ length: count }, (_, index) => (
        <span
          key={index}
          class={`mw-progress-dot${index <= active ? " mw-progress-dot-on" : ""}${index === active ? " mw-progress-dot-active" : ""}`}
        />
      ))}
    </div>
  );
}

/** The first-run flow: Welcome, Sign in, Access, Ready. Nothing is stored until it completes. */
export function OnboardingFlow({
  onComplete,
  auth,
  check = permissionStatus,
  request = requestPermission,
}: OnboardingProps) {
  const [position, setPosition] = useState<FlowPosition>(startPosition);
  const [statuses, setStatuses] = useState<PermissionMap>(unknownPermissions);
  const { step, scene } = position;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    document.documentElement.setAttribute("data-theme", "light");
    return () => {
      mounted.current = false;
      applyTheme(loadSettings().theme);
    };
  }, []);

  // Signed in already, or as soon as the browser sign-in completes: on to Access.
  useEffect(() => {
    if (step === 1 && auth.isAuthed) setPosition({ step: 2, scene: 0 });
  }, [step, auth.isAuthed]);

  const recheck = useCallback(async () => {
    const answers = await Promise.all(
      permissionKinds.map(
        async (kind) => [kind, await check(kind).catch(() => "unknown" as const)] as const,
      ),
    );
    if (mounted.current)
      setStatuses((previous) => mergeChecks(previous, Object.fromEntries(answers)));
  }, [check]);

  useEffect(() => {
    if (step !== 2) return;
    void recheck();
    const onFocus = () => void recheck();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [step, recheck]);

  const grant = async (kind: PermissionKind) => {
    const answer = await request(kind).catch(() => "unknown" as const);
    if (mounted.current) setStatuses((previous) => ({ ...previous, [kind]: answer }));
  };

  const name = firstNameOf(auth.user?.name);
  const granted = allGranted(statuses);

  return (
    <main class="mw-screen mw-onboarding" data-testid="onboarding-flow" data-window-role="main">
      <SkyBackdrop />
      <div class="mw-drag-strip" />
      <header class="mw-ob-header">
        {step > 0 ? (
          <button
            type="button"
            class="mw-icon-button"
            title="Back"
            data-testid="onboarding-back"
            onClick={() => setPosition(goBack(position))}
          >
            <Icon name="arrowLeft" />
          </button>
        ) : (
          <span class="mw-icon-button-space" />
        )}
        <div class="mw-step-dots">
          {stepNames.map((label, index) => (
            <span
              key={label}
              class={`mw-step-dot${index <= step ? " mw-step-dot-on" : ""}${index === step ? " mw-step-dot-active" : ""}`}
            />
          ))}
        </div>
        <span class="mw-icon-button-space" />
      </header>
      <div class="mw-ob-main">
        {step === 0 && (
          <section class="mw-ob-step mw-ob-welcome" data-testid="onboarding-step-welcome">
            <div class="mw-ob-hero mw-fade-up" style={{ animationDelay: "60ms" }}>
              <span class="mw-avatar-glow">
                <Avatar size={148} mood={AvatarMood.Smile} className="mw-float" />
              </span>
              <span class={`${glassPill} mw-float-pill mw-float-pill-1`}>
                <Icon name="pointer" size={13} /> Points
              </span>
              <span class={`${glassPill} mw-float-pill mw-float-pill-2`}>
                <Icon name="speaker" size={13} /> Explains
              </span>
              <span class={`${glassPill} mw-float-pill mw-float-pill-3`}>
                <Icon name="compass" size={13} /> Guides
              </span>
            </div>
            <div class="mw-fade-up" style={{ animationDelay: "100ms" }}>
              <WordmarkPair />
            </div>
            <h1 class="mw-hero-title mw-fade-up" style={{ animationDelay: "100ms" }}>
              Meet your <span class="mw-hero-accent">AI merrowin</span>.
            </h1>
            <p class="mw-dim mw-fade-up" style={{ animationDelay: "120ms" }}>
              A quick setup: sign in, grant a few permissions, and your merrowin is ready to point
              at anything on screen and explain it out loud.
            </p>
            <span class="mw-chip mw-fade-up" style={{ animationDelay: "140ms" }}>
              <Icon name="sparkle" size={13} /> Powered by Ravo Vesk models
            </span>
            <div class="mw-fade-up" style={{ animationDelay: "160ms" }}>
              <CtaButton
                data-testid="onboarding-get-started"
                onClick={() => setPosition(goOn(position))}
              >
                Get started
              </CtaButton>
            </div>
            <p class="mw-footer-line">{tagLine}</p>
          </section>
        )}
        {step === 1 && (
          <section class="mw-ob-step" data-testid="onboarding-step-sign-in">
            <StepBadge icon="login" />
            <h1 class="mw-hero-title mw-ob-signin-title">
              Sign in to <WordmarkPair />
            </h1>
            <p class="mw-dim">
              Connect your account so your merrowin works instantly, no keys to paste.
            </p>
            <SignInBlock {...auth} />
          </section>
        )}
        {step === 2 && (
          <section class="mw-ob-step" data-testid="onboarding-step-access">
            <StepBadge icon="pointer" />
            <h1 class="mw-hero-title">
              Grant <span class="mw-neon">desktop access</span>
            </h1>
            <p class="mw-dim">
              These let your merrowin see your screen and point at things. On Linux they come from
              your session: an X11 desktop, its accessibility service and your sound settings.
            </p>
            <PermissionList
              statuses={statuses}
              onGrant={(kind) => void grant(kind)}
              long
              staggered
              testIdPrefix="onboarding-permission"
            />
            <CtaButton
              disabled={!granted}
              data-testid="onboarding-continue"
              onClick={() => setPosition(goOn(position))}
            >
              Continue
            </CtaButton>
            {!granted && (
              <button
                type="button"
                class="mw-text-button"
                data-testid="onboarding-skip"
                onClick={() => setPosition(goOn(position))}
              >
                Skip for now
              </button>
            )}
          </section>
        )}
        {step === 3 && scene < sceneCount - 1 && (
          <section
            class="mw-ob-step"
            data-testid="onboarding-step-ready"
            data-scene={scenes[scene]?.key}
          >
            {(() => {
              const current = scenes[scene];
              if (!current) return null;
              return (
                <>
                  <SceneStage scene={current.key} mood={current.mood} />
                  <h1 class="mw-hero-title">
                    {current.title[0]}
                    <span class="mw-hero-accent">{current.title[1]}</span>
                  </h1>
                  <p class="mw-dim">{current.body}</p>
                  <ol class="mw-ob-points">
                    {current.points.map((point, index) => (
                      <li key={point}>
                        <span class="mw-ob-disc">{index + 1}</span>
                        {point}
                      </li>
                    ))}
                  </ol>
                  <ProgressDots active={scene} count={sceneCount} />
                  <CtaButton
                    data-testid="onboarding-next"
                    onClick={() => setPosition(goOn(position))}
                  >
                    Next
                  </CtaButton>
                </>
              );
            })()}
          </section>
        )}
        {step === 3 && scene === sceneCount - 1 && (
          <section class="mw-ob-step" data-testid="onboarding-step-all-set">
            <span class="mw-avatar-glow mw-ob-allset">
              <Avatar size={124} mood={AvatarMood.Happy} className="mw-float" />
              <span class="mw-ob-spark mw-ob-spark-1">✦</span>
              <span class="mw-ob-spark mw-ob-spark-2">✦</span>
            </span>
            <h1 class="mw-hero-title">
              You’re all set
              {name && (
                <>
                  , <span class="mw-hero-accent">{name}</span>
                </>
              )}
              !
            </h1>
            <p class="mw-dim">
              Your merrowin is ready, powered by Ravo Vesk models. Summon it any time and ask away.
            </p>
            <ProgressDots active={sceneCount - 1} count={sceneCount} />
            <CtaButton data-testid="onboarding-finish" onClick={onComplete}>
              Start using your merrowin
            </CtaButton>
          </section>
        )}
      </div>
    </main>
  );
}
