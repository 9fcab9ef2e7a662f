import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { signInSiteBase } from "../../foundation/config";
import { buildDiagnosticsReport, diagnosticsCount } from "../../foundation/diagnostics";
import {
  defaultHoldHotkey,
  defaultHotkey,
  type AppSettings,
  type EdgeSide,
  type ReasoningMode,
  type ResponseMode,
  type ThemeMode,
} from "../../foundation/settings";
import { errorText } from "../../platform/bridge";
import { appVersion, openUrl } from "../../platform/plugins";
import { CopyButton } from "../../shared/CopyButton";
import { Icon, type IconName } from "../../shared/Icon";
import { NeoToggle } from "../../shared/NeoToggle";
import { SkyBackdrop } from "../../shared/SkyBackdrop";
import { currentTheme } from "../../shared/theme";
import {
  permissionKinds,
  permissionStatus,
  requestPermission,
  type PermissionAnswer,
  type PermissionKind,
} from "../capture";
import { mergeChecks, unknownPermissions, type PermissionMap } from "../onboarding/flow";
import { PermissionList } from "../onboarding/PermissionList";
import { ChoiceRow, type Choice } from "./ChoiceRow";
import { ShortcutCard } from "./ShortcutCard";
import { UpdateCard, type UpdateOps } from "./UpdateCard";
import { VoicePicker } from "./VoicePicker";
import { wakeRecentlyHeard, wakeStatusLine } from "./wakeText";

export const tagLine = "Powered by Caldenmoor · a Tindral company";
export const modelPageAddress = `${signInSiteBase}/ravo-vesk`;

export type CaptureTargetKey = "hotkey" | "holdHotkey";

export interface SettingsScreenProps {
  onClose: () => void;
  settings: AppSettings;
  update: (patch: Partial<AppSettings>) => void;
  isAuthed: boolean;
  user: { name?: string | null; email?: string | null } | null;
  logout: () => unknown;
  hotkeyLabel: string;
  hotkeyOk: boolean | null;
  hotkeyActive: string | null;
  holdLabel: string;
  holdOk: boolean | null;
  holdActive: string | null;
  wakeError: string | null;
  wakeState: string | null;
  wakeTesting: boolean;
  onWakeTesting: (on: boolean) => void;
  wakeHeard: string | null;
  lastWakeAt: number | null;
  capturingTarget: CaptureTargetKey | null;
  setCapturingTarget: (target: CaptureTargetKey | null) => void;
  updateOps: UpdateOps;
  /** Opens on the Access tab with this row marked (the user was sent here for it). */
  attention?: PermissionKind | null;
  check?: (kind: PermissionKind) => Promise<PermissionAnswer>;
  request?: (kind: PermissionKind) => Promise<PermissionAnswer>;
}

export type TabId = "account" | "appearance" | "controls" | "permissions" | "about";
const tabs: ReadonlyArray<{ id: TabId; label: string; icon: IconName }> = [
  { id: "account", label: "Account", icon: "user" },
  { id: "appearance", label: "Theme", icon: "palette" },
  { id: "controls", label: "Controls", icon: "keyboard" },
  { id: "permissions", label: "Access", icon: "shield" },
  { id: "about", label: "About", icon: "info" },
];

function SettingsSection({
  title,
  action,
  children,
  testId,
}: {
  title: string;
  action?: ComponentChildren;
  children?: ComponentChildren;
  testId?: string;
}) {
  return (
    <section class="mw-settings-section" data-testid={testId}>
      <div class="mw-row">
        <h3 class="mw-section-heading mw-grow">{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function ToggleRow({
  text,
  label,
  checked,
  onChange,
  testId,
}: {
  text: ComponentChildren;
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  testId: string;
}) {
  return (
    <div class="mw-row mw-toggle-row">
      <span class="mw-grow">{text}</span>
      <NeoToggle label={label} checked={checked} onChange={onChange} testId={testId} />
    </div>
  );
}

const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

const responseChoices: ReadonlyArray<Choice<ResponseMode>> = [
  { value: "voice", label: "Voice", icon: "speaker" },
  { value: "text", label: "Text", icon: "captions" },
  { value: "both", label: "Both", icon: "layers" },
];
const edgeChoices: ReadonlyArray<Choice<EdgeSide>> = (
  ["left", "right", "top", "bottom"] as const
).map((side) => ({ value: side, label: capital(side) }));
const reasoningChoices: ReadonlyArray<Choice<ReasoningMode>> = [
  { value: "flash", label: "Flash", icon: "lightning" },
  { value: "high", label: "High reasoning", icon: "brain" },
];
const themeChoices: ReadonlyArray<Choice<ThemeMode>> = [
  { value: "system", label: "System", icon: "monitor", testId: "settings-theme-system" },
  { value: "light", label: "Light", icon: "sun", testId: "settings-theme-light" },
  { value: "dark", label: "Dark", icon: "moon", testId: "settings-theme-dark" },
];

function AccountTab(props: SettingsScreenProps) {
  const { settings, update, user } = props;
  return (
    <>
      <SettingsSection title="Connection">
        <div class="mw-glass mw-settings-card mw-row">
          <Icon name="check" class="mw-neon" />
          <div class="mw-grow">
            <strong data-testid="settings-connected-as">
              Connected as {user?.name || user?.email || ""}
            </strong>
            <p class="mw-dim">Powered by Caldenmoor. No key needed.</p>
          </div>
          <button
            type="button"
            class="mw-ghost mw-small-button"
            data-testid="settings-sign-out"
            onClick={() => void props.logout()}
          >
            <Icon name="logout" /> Sign out
          </button>
        </div>
      </SettingsSection>
      <SettingsSection title="About the model">
        <div class="mw-model-card mw-settings-card">
          <strong>
            <Icon name="sparkle" class="mw-neon" /> Powered by Ravo Vesk models
          </strong>
          <p class="mw-dim">
            Merrowin runs on the Ravo Vesk models, Ravo's most capable, pairing{" "}
            <strong>Quivane</strong> for instant answers with <strong>Dorrastel</strong> for deep
            reasoning, with built-in guardrails, long-term memory and protection for sensitive data.
          </p>
          <button
            type="button"
            class="mw-text-button mw-neon"
            onClick={() => void openUrl(modelPageAddress).catch(() => undefined)}
          >
            Learn more about Ravo Vesk <Icon name="external" />
          </button>
        </div>
      </SettingsSection>
      <SettingsSection title="Responses">
        <p class="mw-dim">How Ravo answers: speak out loud, show a caption on screen, or both</p>
        <ChoiceRow
          choices={responseChoices}
          value={settings.responseMode}
          onChoose={(responseMode) => update({ responseMode })}
        />
        <p class="mw-note">
          Text shows Ravo's answer as a blurb next to the buddy (instant, no speech). Both speaks
          AND shows the blurb.
        </p>
      </SettingsSection>
      <SettingsSection title="Voice">
        <p class="mw-dim">
          Pick the voice Ravo speaks with. Tap a card to choose it, Preview to hear it.
        </p>
        <VoicePicker value={settings.voice} onChange={(voice) => update({ voice })} />
      </SettingsSection>
      <SettingsSection title="App updates">
        <UpdateCard ops={props.updateOps} />
      </SettingsSection>
    </>
  );
}

function WakeTest(props: SettingsScreenProps) {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!props.wakeTesting) return;
    const timer = setInterval(() => redraw((n) => n + 1), 500);
    return () => clearInterval(timer);
  }, [props.wakeTesting]);
  const heard = wakeRecentlyHeard(props.lastWakeAt, Date.now());
  return (
    <>
      <button
        type="button"
        class="mw-ghost mw-small-button"
        data-testid="settings-wake-test"
        onClick={() => props.onWakeTesting(!props.wakeTesting)}
      >
        {props.wakeTesting ? "Stop test" : "Test wake word"}
      </button>
      {props.wakeTesting && (
        <div class="mw-glass mw-settings-card" data-testid="settings-wake-test-box">
          {heard ? (
            <p class="mw-neon">
              <Icon name="check" /> Wake word detected!
            </p>
          ) : (
            <p>Say “Hey Merrowin” out loud…</p>
          )}
          <p class="mw-dim">Heard: {props.wakeHeard || "…"}</p>
        </div>
      )}
    </>
  );
}

function ControlsTab(props: SettingsScreenProps) {
  const { settings, update, capturingTarget, setCapturingTarget } = props;
  const toggleCapture = (target: CaptureTargetKey) =>
    setCapturingTarget(capturingTarget === target ? null : target);
  const status = wakeStatusLine(props.wakeState, props.wakeError);
  return (
    <>
      <ShortcutCard
        testId="settings-shortcut-hold"
        title="Hold to talk"
        description="Hold the shortcut to record; release to send."
        label={props.holdLabel || settings.holdHotkey}
        ok={props.holdOk}
        activeLabel={props.holdActive}
        capturing={capturingTarget === "holdHotkey"}
        onToggleCapture={() => toggleCapture("holdHotkey")}
        onReset={() => update({ holdHotkey: defaultHoldHotkey })}
        resetDisabled={settings.holdHotkey === defaultHoldHotkey}
        onClear={() => update({ holdHotkey: "" })}
        disabled={settings.holdHotkey === ""}
      />
      <ShortcutCard
        testId="settings-shortcut-hands-free"
        title="Hands-free"
        description="Tap once to start listening, tap again to stop."
        label={props.hotkeyLabel || settings.hotkey}
        ok={props.hotkeyOk}
        activeLabel={props.hotkeyActive}
        capturing={capturingTarget === "hotkey"}
        onToggleCapture={() => toggleCapture("hotkey")}
        onReset={() => update({ hotkey: defaultHotkey })}
        resetDisabled={settings.hotkey === defaultHotkey}
        disabled={false}
      />
      <SettingsSection title="Wake word" testId="settings-wake-word">
        <ToggleRow
          text={
            <>
              Say <strong>“Hey Merrowin”</strong> or <strong>“Hey Ravo”</strong> to start a live
              conversation, no shortcut needed
            </>
          }
          label="Wake word"
          checked={settings.wakeWordEnabled}
          onChange={(on) => update({ wakeWordEnabled: on })}
          testId="settings-toggle-wake-word"
        />
        <p class="mw-note">
          Detection runs entirely on this computer. Nothing leaves your device until a conversation
          actually starts.
        </p>
        {settings.wakeWordEnabled && (
          <>
            <p
              class={status.kind === "error" ? "mw-amber" : "mw-neon"}
              data-testid="settings-wake-status"
            >
              {status.kind === "downloading" ? (
                <Icon name="loader" class="mw-spin" />
              ) : status.kind === "listening" ? (
                <span class="mw-dot" />
              ) : null}{" "}
              {status.text}
            </p>
            <WakeTest {...props} />
          </>
        )}
      </SettingsSection>
      <SettingsSection title="Live conversation">
        <ToggleRow
          text="Real-time voice chat: talk back and forth, interrupt anytime, ask follow-ups"
          label="Live conversation"
          checked={settings.liveConversation}
          onChange={(on) => update({ liveConversation: on })}
          testId="settings-toggle-live"
        />
        <p class="mw-note">
          The wake word and hands-free shortcut open a live session: Ravo hears you continuously,
          can look at your screen, point, click, and search the web mid-conversation, and goes back
          to sleep after a pause or a goodbye. If a live session cannot start, Merrowin falls back
          to a single recorded question automatically.
        </p>
        {settings.liveConversation && (
          <div class="mw-subrow">
            <ToggleRow
              text="Screen awareness during live sessions"
              label="Screen awareness"
              checked={settings.liveScreenAware}
              onChange={(on) => update({ liveScreenAware: on })}
              testId="settings-toggle-screen-aware"
            />
            <p class="mw-note">
              Sends a small snapshot every few seconds so Ravo always sees what you see. Skipped on
              sensitive windows like passwords and banking. Only while a conversation is open.
            </p>
          </div>
        )}
      </SettingsSection>
      <SettingsSection title="Edge launcher">
        <ToggleRow
          text="A draggable bubble for quick access"
          label="Edge launcher"
          checked={settings.edgeLauncher}
          onChange={(on) => update({ edgeLauncher: on })}
          testId="settings-toggle-edge"
        />
        {settings.edgeLauncher && (
          <ChoiceRow
            choices={edgeChoices}
            value={settings.edgeSide}
            onChoose={(edgeSide) => update({ edgeSide })}
          />
        )}
      </SettingsSection>
      <SettingsSection title="Reasoning">
        <p class="mw-dim">How hard Ravo thinks before answering</p>
        <ChoiceRow
          choices={reasoningChoices}
          value={settings.reasoningMode === "high" ? "high" : "flash"}
          onChoose={(reasoningMode) => update({ reasoningMode })}
        />
        <p class="mw-note">
          Flash (Quivane) answers near-instantly, best for everyday questions. High reasoning
          (Dorrastel) thinks harder before answering: sharper on tricky questions, but noticeably
          slower. Pointing and locating always stay fast.
        </p>
      </SettingsSection>
      <SettingsSection title="Memory">
        <ToggleRow
          text="Remember context across turns and your Caldenmoor chats"
          label="Memory"
          checked={settings.memoryEnabled}
          onChange={(on) => update({ memoryEnabled: on })}
          testId="settings-toggle-memory"
        />
        <p class="mw-note">
          Skipped on sensitive windows (passwords, banking). Off clears nothing already saved.
        </p>
      </SettingsSection>
      <SettingsSection title="Autopilot">
        <ToggleRow
          text="Also run destructive actions (quit, delete, send) without asking first"
          label="Autopilot"
          checked={settings.autopilot}
          onChange={(on) => update({ autopilot: on })}
          testId="settings-toggle-autopilot"
        />
        <p class="mw-note">
          Ravo already clicks, types, holds, and controls apps on its own. Off (recommended): it
          still asks for a “go ahead” before destructive steps like quitting an app, deleting, or
          sending. Needs Accessibility; never runs on sensitive windows.
        </p>
      </SettingsSection>
    </>
  );
}

interface AccessState {
  statuses: PermissionMap;
  checking: boolean;
  recheck: () => void;
  grant: (kind: PermissionKind) => void;
}

/** Permission statuses live as long as the overlay: all unknown at first, one Re-check on open. */
function useAccessState({
  check = permissionStatus,
  request = requestPermission,
}: Pick<SettingsScreenProps, "check" | "request">): AccessState {
  const [statuses, setStatuses] = useState<PermissionMap>(unknownPermissions);
  const [checking, setChecking] = useState(false);
  const alive = useRef(true);
  const recheck = async () => {
    setChecking(true);
    const answers = await Promise.all(
      permissionKinds.map(
        async (kind) => [kind, await check(kind).catch(() => "unknown" as const)] as const,
      ),
    );
    if (!alive.current) return;
    setStatuses((previous) => mergeChecks(previous, Object.fromEntries(answers)));
    setChecking(false);
  };
  useEffect(() => {
    alive.current = true;
    void recheck();
    return () => {
      alive.current = false;
    };
  }, []);
  const grant = async (kind: PermissionKind) => {
    const answer = await request(kind).catch(() => "unknown" as const);
    if (alive.current) setStatuses((previous) => ({ ...previous, [kind]: answer }));
  };
  return { statuses, checking, recheck: () => void recheck(), grant: (kind) => void grant(kind) };
}

function AccessTab({
  statuses,
  checking,
  recheck,
  grant,
  attention,
}: AccessState & { attention: PermissionKind | null }) {
  return (
    <SettingsSection
      title="Permissions"
      action={
        <button
          type="button"
          class="mw-ghost mw-small-button"
          disabled={checking}
          onClick={recheck}
        >
          <Icon name="refresh" class={checking ? "mw-spin" : undefined} /> Re-check
        </button>
      }
    >
      <PermissionList
        statuses={statuses}
        onGrant={grant}
        testIdPrefix="settings-permission"
        attention={attention}
      />
    </SettingsSection>
  );
}

const legalLinks: ReadonlyArray<{ label: string; icon: IconName; path: string }> = [
  { label: "Terms of Service", icon: "document", path: "/terms" },
  { label: "Privacy Policy", icon: "shield", path: "/privacy" },
  { label: "Acceptable Use", icon: "scroll", path: "/acceptable-use" },
  { label: "Cookie Policy", icon: "cookie", path: "/cookies" },
];

const disclaimers: ReadonlyArray<[string, string]> = [
  [
    "AI can be wrong.",
    "Ravo's answers and on-screen actions may be inaccurate or incomplete; review them before relying on them.",
  ],
  [
    "Not professional advice.",
    "Nothing Merrowin says is legal, medical, financial or other professional advice.",
  ],
  [
    "Screen & control access.",
    "With your permission Merrowin sees your screen and moves the cursor and keyboard; it skips sensitive windows such as password managers and banking.",
  ],
  [
    "You’re in control.",
    "You answer for the actions you approve, and for those run automatically while Autopilot is on.",
  ],
  ["Provided “as is.”", "No warranty of any kind; use at your own risk."],
  [
    "Your account & data.",
    "Use is governed by the Caldenmoor Terms of Service and Privacy Policy.",
  ],
];

function AboutTab() {
  const [version, setVersion] = useState("");
  const count = diagnosticsCount();
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(""));
  }, []);
  const dark = currentTheme() === "dark";
  return (
    <div class="mw-fade-up">
      <div class="mw-model-card mw-settings-card mw-row">
        <img
          class="mw-about-emblem"
          src={dark ? "/brand/emblem-neon.png" : "/brand/emblem-black.png"}
          alt=""
          width={40}
          height={38}
        />
        <div class="mw-grow">
          <strong>Merrowin</strong>
          <p class="mw-dim">An AI copilot for your screen. {tagLine}.</p>
        </div>
        {version && (
          <span class="mw-chip" data-testid="settings-about-version">
            v{version}
          </span>
        )}
      </div>
      <SettingsSection title="Legal">
        <div class="mw-legal-grid">
          {legalLinks.map((link) => (
            <button
              type="button"
              key={link.path}
              class="mw-ghost mw-legal-link"
              onClick={() => void openUrl(`${signInSiteBase}${link.path}`).catch(() => undefined)}
            >
              <Icon name={link.icon} /> {link.label} <Icon name="external" size={12} />
            </button>
          ))}
        </div>
      </SettingsSection>
      <SettingsSection title="Disclaimers">
        <ul class="mw-glass mw-settings-card mw-disclaimers">
          {disclaimers.map(([title, body]) => (
            <li key={title}>
              <span class="mw-dot" /> <strong>{title}</strong> {body}
            </li>
          ))}
        </ul>
      </SettingsSection>
      <SettingsSection title="Support">
        <div class="mw-glass mw-settings-card mw-row">
          <div class="mw-grow">
            <strong>Copy diagnostics</strong>
            <p class="mw-dim">
              Copies this session's event log ({count} entries: wake word, live sessions, search,
              voice). Paste it into a support message when something misbehaves. Stays on your
              computer until you share it.
            </p>
          </div>
          <CopyButton
            testId="settings-copy-diagnostics"
            text={buildDiagnosticsReport}
            onError={(error) => console.warn("[diag] copy failed:", errorText(error))}
          />
        </div>
      </SettingsSection>
    </div>
  );
}

/** The full-window Settings overlay with its five tabs. */
export function SettingsScreen(props: SettingsScreenProps) {
  const [tab, setTab] = useState<TabId>(props.attention ? "permissions" : "account");
  const access = useAccessState(props);
  const dark = currentTheme() === "dark";
  return (
    <div class="mw-settings mw-screen mw-fade-up" data-testid="settings-screen">
      <SkyBackdrop />
      <div class="mw-drag-strip" />
      <header class="mw-settings-header mw-row">
        <img
          src={dark ? "/brand/emblem-neon.png" : "/brand/emblem-black.png"}
          alt=""
          width={28}
          height={27}
        />
        <h2 class="mw-grow">Settings</h2>
        <button
          type="button"
          class="mw-icon-button"
          title="Close"
          data-testid="settings-close"
          onClick={props.onClose}
        >
          <Icon name="close" />
        </button>
      </header>
      <nav class="mw-tab-bar mw-glass-pill" role="tablist">
        {tabs.map((item) => (
          <button
            type="button"
            role="tab"
            key={item.id}
            aria-selected={tab === item.id}
            class={`mw-tab${tab === item.id ? " mw-tab-active" : ""}`}
            data-testid={`settings-tab-${item.id === "appearance" ? "theme" : item.id === "permissions" ? "access" : item.id}`}
            onClick={() => setTab(item.id)}
          >
            <Icon name={item.icon} /> {item.label}
          </button>
        ))}
      </nav>
      <div class="mw-settings-body">
        <div class="mw-settings-content" data-testid={`settings-panel-${tab}`}>
          {tab === "account" && <AccountTab {...props} />}
          {tab === "appearance" && (
            <SettingsSection title="Appearance">
              <ChoiceRow
                choices={themeChoices}
                value={props.settings.theme}
                onChoose={(theme) => props.update({ theme })}
              />
            </SettingsSection>
          )}
          {tab === "controls" && <ControlsTab {...props} />}
          {tab === "permissions" && <AccessTab {...access} attention={props.attention ?? null} />}
          {tab === "about" && <AboutTab />}
        </div>
        <p class="mw-footer-line">Merrowin · {tagLine}</p>
      </div>
    </div>
  );
}
