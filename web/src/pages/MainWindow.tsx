import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { appEvents, emitAppEvent, listenAppEvent, useAppEvent } from "../foundation/events";
import type { AssistantMode } from "../foundation/records";
import { loadSettings, updateSettings, type AppSettings } from "../foundation/settings";
import { errorText, type Unlisten } from "../platform/bridge";
import { VoiceOrb } from "../orb/VoiceOrb";
import { AuthProvider, useAuth, type AuthContextValue } from "../features/auth";
import {
  captureTargetLabel,
  permissionKindOf,
  takeAccessRequest,
  type PermissionKind,
} from "../features/capture";
import { MainController, type ControllerState } from "../features/mainWindow/controller";
import { historyLoader, realControllerDeps, updates } from "../features/mainWindow/collaborators";
import { chooseScreen } from "../features/mainWindow/screenChoice";
import { setMountedMainWindow } from "../features/mainWindow/mounted";
import { screenSafeSettings } from "../features/mainWindow/safeSettings";
import { pluginShortcuts } from "../features/mainWindow/shortcutFacility";
import {
  createShortcutQueue,
  panicShortcut,
  registerUserShortcuts,
  unregisterJob,
  type ShortcutJob,
  type ShortcutReport,
} from "../features/mainWindow/shortcuts";
import {
  firstName,
  hintRotationMs,
  homeGreeting,
  homeHints,
  lineTime,
  shortStatus,
  statusLine,
} from "../features/mainWindow/statusText";
import type { UpdateInfo } from "../features/mainWindow/updates";
import { OnboardingFlow } from "../features/onboarding/OnboardingFlow";
import { SignInScreen } from "../features/onboarding/SignInScreen";
import { CaptureTargetPicker } from "../features/settings/CaptureTargetPicker";
import { SettingsScreen, type CaptureTargetKey } from "../features/settings/SettingsScreen";
import { comboFromKeyEvent } from "../features/settings/shortcutSymbols";
import { applyTheme, isDarkTheme, watchSystemTheme } from "../features/settings/theme";
import { UpdateBanner } from "../features/settings/UpdateBanner";
import { keepMicrophoneOpen, releasePointer } from "../features/voice";
import {
  closeOverlays,
  ensureCard,
  followDisplays,
  overlaysExist,
  syncEdgeHandle,
  toggleOverlays,
} from "../features/windowsManager";
import { Icon } from "../shared/Icon";
import { SkyBackdrop } from "../shared/SkyBackdrop";

const queueShortcutWork = createShortcutQueue();
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const modes: readonly AssistantMode[] = ["idle", "listening", "thinking", "speaking"];

function useControllerState(controller: MainController): ControllerState {
  const [state, setState] = useState(controller.state);
  useEffect(() => {
    setState(controller.state);
    return controller.subscribe(() => setState(controller.state));
  }, [controller]);
  return state;
}

/** Listens for the page's life to an app event whose subscription settles later. */
function subscribe(pending: Promise<Unlisten>, cleanups: Array<() => void>): void {
  let stop: Unlisten | null = null;
  let done = false;
  pending.then(
    (unlisten) => {
      if (done) unlisten();
      else stop = unlisten;
    },
    () => undefined,
  );
  cleanups.push(() => {
    done = true;
    stop?.();
  });
}

/** The main window: account provider around the screen the controller chooses. */
export function MainWindow() {
  return (
    <AuthProvider>
      <MainWindowScreens />
    </AuthProvider>
  );
}

function MainWindowScreens() {
  const auth = useAuth();
  const authRef = useRef(auth.isAuthed);
  authRef.current = auth.isAuthed;
  const [settings, setSettings] = useState<AppSettings>(() => screenSafeSettings(loadSettings()));
  // Onboarding shown in this window means the assistant screen that follows is the first visit.
  const [firstVisit] = useState(() => !settings.onboarded);
  const controller = useMemo(
    () => new MainController(realControllerDeps(() => authRef.current)),
    [],
  );
  const state = useControllerState(controller);
  const [report, setReport] = useState<ShortcutReport | null>(null);
  const [capturingTarget, setCapturingTarget] = useState<CaptureTargetKey | null>(null);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  // Permission guidance from any window: the Access tab, with the row it is about marked.
  const [accessRequest, setAccessRequest] = useState<AccessRequest | null>(() => {
    const kind = takeAccessRequest();
    return kind ? { kind, n: 1 } : null;
  });
  useAppEvent(appEvents.openAccess, ({ payload }) => {
    // The event names the kind itself: another window's storage write may reach this window's
    // web process only after the event does. The stored request is consumed all the same.
    const stored = takeAccessRequest();
    const kind = permissionKindOf(payload?.kind) ?? stored;
    if (kind) setAccessRequest((old) => ({ kind, n: (old?.n ?? 0) + 1 }));
  });

  const update = (patch: Partial<AppSettings>) =>
    setSettings(screenSafeSettings(updateSettings(patch)));
  const reportRef = useRef(report);
  reportRef.current = report;
  useEffect(() => {
    setMountedMainWindow({ controller, shortcutReport: () => reportRef.current });
    return () => setMountedMainWindow(null);
  }, [controller]);

  const install = async () => {
    setInstalling(true);
    setInstallError(null);
    try {
      await updates.installUpdate();
    } catch (error) {
      setInstallError(errorText(error));
      setInstalling(false);
    }
  };

  // Start-up, once.
  useEffect(() => {
    const cleanups: Array<() => void> = [];
    void overlaysExist().then(
      (exists) => controller.setSummoned(exists),
      () => undefined,
    );
    cleanups.push(keepMicrophoneOpen());
    void updates.bootUpdateCheck().then((info) => {
      if (!info.available) return;
      setUpdateInfo(info);
      void install();
    });
    subscribe(
      listenAppEvent(appEvents.trayToggleOverlay, () => {
        void toggleOverlays().then(
          (on) => controller.setSummoned(on),
          () => undefined,
        );
      }),
      cleanups,
    );
    subscribe(
      listenAppEvent(appEvents.ttsDone, () => {
        controller.noteTtsDone();
        releasePointer();
        if (!controller.state.live)
          void emitAppEvent(appEvents.cardState, { session: "ended" }).catch(() => undefined);
      }),
      cleanups,
    );
    subscribe(
      listenAppEvent(appEvents.mode, ({ payload }) => {
        if (modes.includes(payload?.mode)) controller.setMode(payload.mode);
      }),
      cleanups,
    );
    subscribe(
      listenAppEvent(appEvents.audio, ({ payload }) => {
        const level = Number(payload?.level);
        controller.setLevel(Number.isFinite(level) ? level : 0);
      }),
      cleanups,
    );
    // The panic shortcut lives outside the queue, for the page's whole life.
    pluginShortcuts
      .register(panicShortcut, (keyState) => {
        if (keyState !== "Pressed") return;
        void closeOverlays().catch(() => undefined);
        controller.setSummoned(false);
      })
      .catch((error: unknown) => console.warn("[panic] register failed:", errorText(error)));
    cleanups.push(() => void pluginShortcuts.unregister(panicShortcut).catch(() => undefined));
    cleanups.push(followDisplays());
    return () => {
      for (const cleanup of cleanups) cleanup();
      controller.dispose();
    };
  }, [controller]);

  // Theme: the stored one once onboarding is over; "system" follows the desktop.
  useEffect(() => {
    if (!settings.onboarded) return;
    applyTheme(settings.theme);
    if (settings.theme !== "system") return;
    return watchSystemTheme(() => applyTheme("system"));
  }, [settings.onboarded, settings.theme]);

  // Global shortcuts, registered anew whenever either combination changes.
  useEffect(() => {
    const job: ShortcutJob = { cancelled: false, registered: [] };
    void queueShortcutWork(() =>
      registerUserShortcuts(
        { hotkey: settings.hotkey, holdHotkey: settings.holdHotkey },
        {
          toggleHandsFree: () => void controller.toggleHandsFree(),
          startHold: () => void controller.startRecording("hold"),
          releaseHold: () => void controller.releaseHold(),
        },
        job,
        { facility: pluginShortcuts, sleep, log: (...parts) => console.warn(...parts) },
      ),
    ).then((next) => {
      if (!job.cancelled) setReport(next);
    });
    return () => {
      job.cancelled = true;
      void queueShortcutWork(() => unregisterJob(job, pluginShortcuts));
    };
  }, [controller, settings.hotkey, settings.holdHotkey]);

  // The edge handle follows its three settings.
  useEffect(() => {
    void syncEdgeHandle(settings).catch(() => undefined);
  }, [settings.edgeLauncher, settings.edgeSide, settings.edgeOffset]);

  // Signed-in work.
  useEffect(() => {
    if (!auth.isAuthed) return;
    const cleanups: Array<() => void> = [];
    void ensureCard().catch(() => undefined);
    subscribe(
      listenAppEvent(appEvents.stopAll, () => controller.stopAll()),
      cleanups,
    );
    void historyLoader()
      .then((lines) => controller.showHistory(lines))
      .catch(() => undefined);
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [auth.isAuthed, controller]);

  // Wake phrase: armed while signed in with the setting on.
  useEffect(() => {
    if (!auth.isAuthed || !settings.wakeWordEnabled) {
      controller.disableWake();
      return;
    }
    controller.startWake();
    const onFocus = () => controller.onFocus();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      controller.stopWake();
    };
  }, [
    auth.isAuthed,
    settings.wakeWordEnabled,
    settings.liveConversation,
    state.wakeTesting,
    controller,
  ]);
  useAppEvent(appEvents.wake, ({ payload }) => void controller.onWake(String(payload ?? "")));
  useAppEvent(appEvents.wakeHeard, ({ payload }) => controller.onWakeHeard(String(payload ?? "")));
  useAppEvent(appEvents.wakeState, ({ payload }) => controller.onWakeState(String(payload ?? "")));
  useAppEvent(appEvents.wakeError, ({ payload }) => controller.onWakeError(String(payload ?? "")));

  // Recording a new shortcut: every key press is taken before the page sees it.
  useEffect(() => {
    if (!capturingTarget) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape") {
        setCapturingTarget(null);
        return;
      }
      const combo = comboFromKeyEvent(event);
      if (!combo) return;
      update({ [capturingTarget]: combo });
      setCapturingTarget(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capturingTarget]);

  const screen = chooseScreen({
    onboarded: settings.onboarded,
    authLoading: auth.isLoading,
    signedIn: auth.isAuthed,
  });

  if (screen === "onboarding") {
    return <OnboardingFlow auth={auth} onComplete={() => update({ onboarded: true })} />;
  }
  if (screen === "loading") return <LoadingScreen dark={isDarkTheme(settings.theme)} />;
  if (screen === "signIn") return <SignInScreen {...auth} />;
  return (
    <AssistantScreen
      auth={auth}
      controller={controller}
      state={state}
      settings={settings}
      setSettings={setSettings}
      update={update}
      report={report}
      capturingTarget={capturingTarget}
      setCapturingTarget={setCapturingTarget}
      firstVisit={firstVisit}
      accessRequest={accessRequest}
      banner={
        updateInfo?.available && !bannerDismissed ? (
          <UpdateBanner
            version={updateInfo.version}
            installing={installing}
            error={installError}
            onInstall={() => void install()}
            onDismiss={() => setBannerDismissed(true)}
          />
        ) : null
      }
    />
  );
}

function LoadingScreen({ dark }: { dark: boolean }) {
  return (
    <main class="mw-screen mw-loading" data-testid="loading-screen" data-window-role="main">
      <SkyBackdrop />
      <div class="mw-drag-strip" />
      <img
        src={dark ? "/brand/emblem-neon.png" : "/brand/emblem-black.png"}
        alt="Merrowin"
        width={56}
        height={53}
      />
      <Icon name="loader" size={22} class="mw-spin" />
    </main>
  );
}

interface AssistantProps {
  auth: AuthContextValue;
  controller: MainController;
  state: ControllerState;
  settings: AppSettings;
  setSettings: (settings: AppSettings) => void;
  update: (patch: Partial<AppSettings>) => void;
  report: ShortcutReport | null;
  capturingTarget: CaptureTargetKey | null;
  setCapturingTarget: (target: CaptureTargetKey | null) => void;
  firstVisit: boolean;
  accessRequest: AccessRequest | null;
  banner: preact.ComponentChildren;
}

interface AccessRequest {
  kind: PermissionKind;
  /** Counts requests, so a second one for the same row opens the tab again. */
  n: number;
}

const suggestions = ["Where do I save?", "Explain this screen", "Review my code"];

function AssistantScreen(props: AssistantProps) {
  const { auth, controller, state, settings, update } = props;
  const [view, setView] = useState<"home" | "history">("home");
  const [entryOpen, setEntryOpen] = useState(true);
  const [entry, setEntry] = useState("");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [targetLabel, setTargetLabel] = useState(() => captureTargetLabel());
  const [hint, setHint] = useState(0);
  const dark = isDarkTheme(settings.theme);
  const name = firstName(auth.user?.name);
  const live = state.live;

  // The hint turns only where it can be seen: under Settings, on History or in a hidden window
  // each turn would still lay out and paint the page for nothing.
  const hintShows = view === "home" && !settingsOpen;
  useEffect(() => {
    if (!hintShows) return;
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") setHint((n) => (n + 1) % homeHints.length);
    }, hintRotationMs);
    return () => clearInterval(timer);
  }, [hintShows]);
  const [attention, setAttention] = useState<PermissionKind | null>(null);
  useEffect(() => {
    if (!props.accessRequest) return;
    props.setSettings(screenSafeSettings(loadSettings()));
    setAttention(props.accessRequest.kind);
    setSettingsOpen(true);
  }, [props.accessRequest]);

  const ask = (text?: string) => {
    setEntry("");
    void controller.askTyped(text ?? entry);
  };
  const closeSettings = () => {
    setSettingsOpen(false);
    setAttention(null);
    props.setCapturingTarget(null);
    if (state.wakeTesting) controller.setWakeTesting(false);
  };
  const toggleSummon = async () => {
    try {
      controller.setSummoned(await toggleOverlays());
    } catch {
      // the switch keeps its state
    }
  };
  const newestAnswer = [...state.lines].reverse().find((line) => line.role === "assistant");
  const stopShown = state.mode === "speaking" || live;
  const orbPress = {
    start: () => void controller.startRecording("hold"),
    end: () => void controller.releaseHold(),
  };

  return (
    <main class="mw-screen mw-assistant" data-testid="assistant-screen" data-window-role="main">
      <SkyBackdrop />
      <div class="mw-drag-strip" />
      {props.banner}
      <div class="mw-assistant-frame">
        <aside class="mw-sidebar mw-glass">
          <div class="mw-brand">
            <img
              src={dark ? "/brand/emblem-neon.png" : "/brand/emblem-black.png"}
              alt=""
              width={28}
              height={27}
            />
            <strong>Merrowin</strong>
          </div>
          <button
            type="button"
            class={view === "home" ? "mw-nav-active" : "mw-nav"}
            data-testid="nav-home"
            onClick={() => setView("home")}
          >
            <Icon name="home" /> Home
          </button>
          <button
            type="button"
            class={view === "history" ? "mw-nav-active" : "mw-nav"}
            data-testid="nav-history"
            onClick={() => setView("history")}
          >
            <Icon name="history" /> History
          </button>
          <p class="mw-section-heading">Merrowin</p>
          <label class="mw-nav mw-summon" title="Summon Merrowin onto your screen">
            <span class="mw-grow">Summon Merrowin</span>
            <input
              type="checkbox"
              role="switch"
              data-testid="summon-switch"
              checked={state.summoned}
              onChange={() => void toggleSummon()}
            />
          </label>
          <button
            type="button"
            class="mw-nav"
            title="Choose which window or screen Ravo looks at"
            data-testid="screen-item"
            onClick={() => setPickerOpen(true)}
          >
            <Icon name="monitor" /> Screen <span class="mw-dim mw-nav-value">{targetLabel}</span>
          </button>
          {state.summoned && (
            <button
              type="button"
              class="mw-nav"
              data-testid="send-home"
              onClick={() => releasePointer()}
            >
              <Icon name="home" /> Send home
            </button>
          )}
          <div class="mw-grow" />
          <div class="mw-mini-orb">
            <VoiceOrb
              mode={state.mode}
              size={40}
              isDark={dark}
              showGlow={false}
              onPressStart={orbPress.start}
              onPressEnd={orbPress.end}
            />
            <div>
              <strong>{shortStatus(state.mode, live)}</strong>
              <span class="mw-dim">Hold to talk</span>
            </div>
          </div>
          <div class="mw-row">
            <button
              type="button"
              class="mw-icon-button"
              title={dark ? "Switch to light" : "Switch to dark"}
              data-testid="theme-button"
              onClick={() => update({ theme: dark ? "light" : "dark" })}
            >
              <Icon name={dark ? "sun" : "moon"} />
            </button>
            <button
              type="button"
              class="mw-nav"
              data-testid="settings-button"
              onClick={() => {
                props.setSettings(screenSafeSettings(loadSettings()));
                setSettingsOpen(true);
              }}
            >
              <Icon name="settings" /> Settings
            </button>
          </div>
          {name && (
            <span
              class="mw-chip mw-user-chip"
              title={auth.user?.email ?? ""}
              data-testid="user-chip"
            >
              {name}
            </span>
          )}
        </aside>
        <section class="mw-assistant-main">
          <h1 class="mw-header-title" data-testid="home-greeting">
            {view === "home" ? homeGreeting(name, props.firstVisit) : "History"}
          </h1>
          {view === "home" ? (
            <div class="mw-home">
              <p class="mw-dim">I can {homeHints[hint]}</p>
              <h2 class="mw-hero-title">what can I help with?</h2>
              <div class="mw-home-orb" data-testid="orb-hold">
                <VoiceOrb
                  mode={state.mode}
                  size={200}
                  isDark={dark}
                  onPressStart={orbPress.start}
                  onPressEnd={orbPress.end}
                />
              </div>
              <p class="mw-status-line" role="status" data-testid="status-line">
                {statusLine(state.mode, live)}
              </p>
              <div class="mw-row mw-reasoning" role="group" aria-label="Reasoning mode">
                <span class="mw-dim">Reasoning mode</span>
                <button
                  type="button"
                  class={settings.reasoningMode !== "high" ? "mw-chip" : "mw-ghost"}
                  title="Flash: fastest answers"
                  onClick={() => update({ reasoningMode: "flash" })}
                >
                  <Icon name="lightning" /> Flash
                </button>
                <button
                  type="button"
                  class={settings.reasoningMode === "high" ? "mw-chip" : "mw-ghost"}
                  title="High reasoning: thinks harder before answering (slower)"
                  onClick={() => update({ reasoningMode: "high" })}
                >
                  <Icon name="brain" /> High reasoning
                </button>
              </div>
              <div class="mw-row mw-home-actions">
                {stopShown && (
                  <button
                    type="button"
                    class="mw-ghost"
                    data-testid="stop-button"
                    title={
                      live
                        ? "End the live conversation"
                        : "Stop Ravo (or just start talking to interrupt)"
                    }
                    onClick={() => controller.stop()}
                  >
                    <Icon name="square" /> {live ? "End conversation" : "Stop"}
                  </button>
                )}
                <button
                  type="button"
                  class="mw-ghost"
                  data-testid="use-keyboard"
                  onClick={() => setEntryOpen(!entryOpen)}
                >
                  <Icon name="keyboard" /> Use keyboard
                </button>
              </div>
              {entryOpen && (
                <form
                  class="mw-entry"
                  onSubmit={(event) => {
                    event.preventDefault();
                    ask();
                  }}
                >
                  <input
                    class="mw-input mw-grow"
                    data-testid="ask-input"
                    placeholder="Ask Ravo anything on your screen…"
                    value={entry}
                    onInput={(event) => {
                      setEntry(event.currentTarget.value);
                      controller.setEntry(event.currentTarget.value);
                    }}
                    onKeyDown={(event) => {
                      if (event.key === "Escape") setEntryOpen(false);
                    }}
                  />
                  <button
                    type="submit"
                    class="mw-cta mw-send"
                    data-testid="ask-send"
                    title="Ask"
                    disabled={state.busy || entry.trim() === ""}
                  >
                    <Icon
                      name={state.busy ? "loader" : "send"}
                      class={state.busy ? "mw-spin" : undefined}
                    />
                  </button>
                </form>
              )}
              {entryOpen && state.lines.length === 0 && !state.busy && (
                <div class="mw-chip-row">
                  {suggestions.map((text) => (
                    <button
                      type="button"
                      key={text}
                      class="mw-ghost mw-small-button"
                      onClick={() => ask(text)}
                    >
                      {text}
                    </button>
                  ))}
                </div>
              )}
              {newestAnswer && (
                <div class="mw-glass mw-answer" data-testid="assistant-answer">
                  <span class="mw-section-heading">Ravo</span>
                  <p>{newestAnswer.text}</p>
                </div>
              )}
            </div>
          ) : (
            <HistoryView lines={state.lines} busy={state.busy} />
          )}
          {state.pending && (
            <div class="mw-glass mw-row mw-pending" data-testid="pending-plan">
              <span class="mw-grow">Ready when you are.</span>
              <button
                type="button"
                class="mw-cta mw-small-button"
                disabled={state.busy}
                data-testid="pending-go-ahead"
                onClick={() => void controller.goAhead()}
              >
                Go ahead
              </button>
              <button
                type="button"
                class="mw-ghost mw-small-button"
                data-testid="pending-cancel"
                onClick={() => controller.cancelPlan()}
              >
                Cancel
              </button>
            </div>
          )}
        </section>
      </div>
      {settingsOpen && (
        <SettingsScreen
          key={props.accessRequest?.n ?? 0}
          attention={attention}
          onClose={closeSettings}
          settings={settings}
          update={update}
          isAuthed={auth.isAuthed}
          user={auth.user}
          logout={auth.logout}
          hotkeyLabel={props.report?.hotkeyLabel ?? settings.hotkey}
          hotkeyOk={props.report?.hotkeyOk ?? null}
          hotkeyActive={props.report?.hotkeyActive ?? null}
          holdLabel={props.report?.holdLabel ?? settings.holdHotkey}
          holdOk={props.report?.holdOk ?? null}
          holdActive={props.report?.holdActive ?? null}
          wakeError={state.wakeError}
          wakeState={state.wakeState}
          wakeTesting={state.wakeTesting}
          onWakeTesting={(on) => controller.setWakeTesting(on)}
          wakeHeard={state.wakeHeard}
          lastWakeAt={state.lastWakeAt}
          capturingTarget={props.capturingTarget}
          setCapturingTarget={props.setCapturingTarget}
          updateOps={updates}
        />
      )}
      {pickerOpen && (
        <CaptureTargetPicker
          onClose={() => setPickerOpen(false)}
          onPicked={() => setTargetLabel(captureTargetLabel())}
        />
      )}
    </main>
  );
}

function HistoryView({ lines, busy }: { lines: ControllerState["lines"]; busy: boolean }) {
  if (lines.length === 0 && !busy) {
    return (
      <div class="mw-history-empty" data-testid="history-empty">
        <p>No conversations yet.</p>
        <p class="mw-dim">Hold the orb or ask from Home to get started.</p>
      </div>
    );
  }
  return (
    <div class="mw-history" data-testid="history-list">
      <h3 class="mw-section-heading">Today</h3>
      {lines.map((line, index) => (
        <div key={index} class="mw-history-line">
          <span class="mw-dim">{lineTime(line.at)}</span>
          <strong>{line.role === "assistant" ? "Ravo" : "You"}</strong>
          <p>{line.text}</p>
        </div>
      ))}
      {busy && (
        <div class="mw-history-line">
          <span class="mw-dim">now</span>
          <strong>Ravo</strong>
          <p>Ravo is thinking…</p>
        </div>
      )}
    </div>
  );
}
