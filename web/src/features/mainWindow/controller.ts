import type { AssistantMode } from "../../foundation/records";
import type { AppSettings } from "../../foundation/settings";
import { errorText } from "../../platform/bridge";

// The main window's conductor: recordings, typed questions, live conversations, the wake phrase
// and the pending plan. Plain logic over injected collaborators, so every rule is testable with
// fake timers; the page component only renders `state` and forwards events.

export interface ConversationLine {
  role: "user" | "assistant";
  text: string;
  at: number;
}

export interface TurnOutcome {
  transcript?: string;
  answer: string;
  actionOutcome?: string | null;
  pending?: boolean;
}

export interface LiveCallbacks {
  onTranscript: (line: { role: "user" | "assistant"; text: string }) => void;
  onEnd: (reason: string, detail?: string) => void;
}

export interface LiveStartOptions {
  trigger: "manual" | "wake";
  history: Array<{ role: "user" | "assistant"; text: string }>;
  callbacks: LiveCallbacks;
}

export interface LiveModule {
  startLiveConversation(options: LiveStartOptions): Promise<boolean>;
  stopLiveConversation(reason: string): void | Promise<void>;
}

export interface ControllerDeps {
  now: () => number;
  emitMode: (mode: AssistantMode) => void;
  emitPointRelease: () => void;
  emitCardEnded: () => void;
  diag: (scope: string, message: string) => void;
  settings: () => AppSettings;
  signedIn: () => boolean;
  voice: {
    stopAllSpeech: () => void;
    playEarcon: () => void;
    startRecorder: () => Promise<void>;
    /** The recording, or null when it was empty. */
    stopRecorder: () => Promise<Blob | null>;
    releasePointer: () => void;
    /** Puts the wake helper's audio in front of the pre-roll. */
    keepWakeAudio: (audio: string) => void;
    startPreRoll: () => void;
    stopPreRoll: () => void;
    isLiveActive: () => boolean;
  };
  windows: {
    overlaysExist: () => Promise<boolean>;
    openOverlays: () => Promise<void>;
  };
  turn: {
    runVoiceTurn: (audio: Blob) => Promise<TurnOutcome>;
    runTextTurn: (text: string) => Promise<TurnOutcome>;
    runPendingPlan: () => Promise<{ answer: string }>;
    cancelPendingPlan: () => void;
  };
  loadLive: () => Promise<LiveModule>;
  wake: {
    preauth: () => Promise<string>;
    start: (debug: boolean) => Promise<void>;
    stop: () => Promise<void>;
  };
}

export const holdCapMs = 30_000;
export const autoStopTickMs = 250;
export const loudLevel = 0.045;
export const autoStopMinRecordingMs = 2_000;
export const autoStopQuietMs = 1_200;
export const autoStopMinLoudMs = 300;
export const postAnswerGraceMs = 1_200;
export const focusRearmSpacingMs = 5_000;
export const wakeRetryDelaysMs = [2_000, 5_000, 15_000, 30_000] as const;
export const wakeRetryWords = [
  "helper_exited",
  "recognition_failing",
  "recognizer_unavailable",
  "asset_download_failed",
  "audio_engine_failed",
  "mic_unavailable",
] as const;
export const liveHistoryLines = 6;

export interface ControllerState {
  lines: ConversationLine[];
  busy: boolean;
  recording: "hold" | "toggle" | null;
  live: boolean;
  mode: AssistantMode;
  pending: boolean;
  summoned: boolean;
  wakeError: string | null;
  wakeState: string | null;
  wakeTesting: boolean;
  wakeHeard: string | null;
  lastWakeAt: number | null;
}

export function initialControllerState(): ControllerState {
  return {
    lines: [],
    busy: false,
    recording: null,
    live: false,
    mode: "idle",
    pending: false,
    summoned: false,
    wakeError: null,
    wakeState: null,
    wakeTesting: false,
    wakeHeard: null,
    lastWakeAt: null,
  };
}

interface AutoStop {
  on: boolean;
  startedAt: number;
  lastLoud: number;
  loudMs: number;
}

export class MainController {
  state: ControllerState = initialControllerState();
  private listeners = new Set<() => void>();
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private lastTtsDone = Number.NEGATIVE_INFINITY;
  // wake work
  private wakeRunning = false;
  private wakeGeneration = 0;
  private retryIndex = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private lastFocusArm = Number.NEGATIVE_INFINITY;
  private autoStop: AutoStop = { on: false, startedAt: 0, lastLoud: 0, loudMs: 0 };
  private autoStopTimer: ReturnType<typeof setInterval> | null = null;
  private rearm: (() => void) | null = null;
  private entry = "";
  /**
   * The latest audio level, read by the recording's auto-stop. Not part of the state: it comes
   * on every animation frame, and the page renders again for every change of the state.
   */
  private level = 0;

  constructor(private deps: ControllerDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<ControllerState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private addLine(role: ConversationLine["role"], text: string): void {
    this.set({ lines: [...this.state.lines, { role, text, at: this.deps.now() }] });
  }

  private addOutcome(outcome: TurnOutcome): void {
    this.addLine("assistant", outcome.answer);
    if (outcome.actionOutcome) this.addLine("assistant", outcome.actionOutcome);
  }

  /** History loaded at sign-in shows only while nothing was said yet. */
  showHistory(lines: ConversationLine[]): void {
    if (lines.length > 0 && this.state.lines.length === 0) this.set({ lines });
  }

  setSummoned(summoned: boolean): void {
    this.set({ summoned });
  }
  setMode(mode: AssistantMode): void {
    this.set({ mode });
  }
  setLevel(level: number): void {
    this.level = level;
  }
  setEntry(text: string): void {
    this.entry = text;
  }
  get entryText(): string {
    return this.entry;
  }
  noteTtsDone(): void {
    this.lastTtsDone = this.deps.now();
  }

  private clearHoldTimer(): void {
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
  }

  private async summon(): Promise<void> {
    try {
      if (await this.deps.windows.overlaysExist()) return;
      await this.deps.windows.openOverlays();
      this.set({ summoned: true });
    } catch {
      // the buddy is a convenience; the recording goes on without it
    }
  }

  async startRecording(kind: "hold" | "toggle"): Promise<void> {
    if (this.state.recording) return;
    const { voice } = this.deps;
    voice.stopAllSpeech();
    this.deps.emitPointRelease();
    voice.playEarcon();
    this.clearHoldTimer();
    if (kind === "hold") this.holdTimer = setTimeout(() => void this.releaseHold(), holdCapMs);
    this.set({ recording: kind });
    this.deps.emitMode("listening");
    void this.summon();
    try {
      await voice.startRecorder();
    } catch (error) {
      this.clearHoldTimer();
      this.set({ recording: null });
      this.deps.emitMode("idle");
      this.addLine("assistant", `Mic error: ${errorText(error)}`);
    }
  }

  async finishRecording(): Promise<void> {
    if (!this.state.recording) return;
    this.clearHoldTimer();
    // Busy from the release on: a short recording takes a moment more to come out whole.
    this.set({ recording: null, busy: true });
    let audio: Blob | null = null;
    try {
      audio = await this.deps.voice.stopRecorder();
    } catch (error) {
      this.set({ busy: false });
      this.deps.emitMode("idle");
      this.addLine("assistant", `Mic error: ${errorText(error)}`);
      return;
    }
    if (!audio || audio.size === 0) {
      this.set({ busy: false });
      this.deps.emitMode("idle");
      return;
    }
    try {
      const outcome = await this.deps.turn.runVoiceTurn(audio);
      if (outcome.transcript) {
        this.addLine("user", outcome.transcript);
        this.addOutcome(outcome);
      }
      this.set({ pending: Boolean(outcome.pending), summoned: true });
    } catch (error) {
      this.set({ pending: false });
      this.addLine("assistant", `Error: ${errorText(error)}`);
    } finally {
      this.set({ busy: false });
    }
  }

  async cancelRecording(): Promise<void> {
    if (!this.state.recording) return;
    this.clearHoldTimer();
    this.set({ recording: null });
    try {
      await this.deps.voice.stopRecorder();
    } catch {
      // the audio is dropped either way
    }
    this.deps.emitMode("idle");
  }

  async releaseHold(): Promise<void> {
    if (this.state.recording === "hold") await this.finishRecording();
  }

  async startLive(trigger: "manual" | "wake"): Promise<boolean> {
    if (this.deps.voice.isLiveActive()) return true;
    let live: LiveModule;
    try {
      live = await this.deps.loadLive();
    } catch (error) {
      this.deps.diag("live", `chunk failed to load: ${errorText(error)}`);
      return false;
    }
    if (this.deps.voice.isLiveActive()) return true;
    this.deps.voice.stopAllSpeech();
    this.deps.emitPointRelease();
    const history = this.state.lines
      .slice(-liveHistoryLines)
      .map(({ role, text }) => ({ role, text }));
    let started = false;
    try {
      started = await live.startLiveConversation({
        trigger,
        history,
        callbacks: {
          onTranscript: ({ role, text }) => this.addLine(role, text),
          onEnd: (reason, detail) => {
            this.set({ live: false });
            this.rearm?.();
            if (reason === "error" && detail)
              this.addLine("assistant", `Live session ended: ${detail}`);
          },
        },
      });
    } catch (error) {
      this.deps.diag("live", `start failed: ${errorText(error)}`);
      started = false;
    }
    if (started) {
      this.set({ live: true });
      void this.deps.wake.stop().catch(() => undefined);
      this.deps.voice.playEarcon();
      void this.summon();
    }
    return started;
  }

  async stopLive(): Promise<void> {
    if (!this.deps.voice.isLiveActive()) return;
    try {
      const live = await this.deps.loadLive();
      await live.stopLiveConversation("user");
    } catch (error) {
      this.deps.diag("live", `stop failed: ${errorText(error)}`);
    }
  }

  async toggleHandsFree(): Promise<void> {
    if (this.deps.voice.isLiveActive()) return this.stopLive();
    if (this.state.recording) return this.finishRecording();
    if (this.deps.settings().liveConversation && this.deps.signedIn()) {
      if (await this.startLive("manual")) return;
    }
    await this.startRecording("toggle");
  }

  async askTyped(text?: string): Promise<void> {
    const question = (text ?? this.entry).trim();
    if (!question || this.state.busy) return;
    this.entry = "";
    this.set({ busy: true });
    this.addLine("user", question);
    try {
      const outcome = await this.deps.turn.runTextTurn(question);
      this.addOutcome(outcome);
      this.set({ pending: Boolean(outcome.pending), summoned: true });
    } catch (error) {
      this.set({ pending: false });
      this.addLine("assistant", `Error: ${errorText(error)}`);
    } finally {
      this.set({ busy: false });
    }
  }

  async goAhead(): Promise<void> {
    this.set({ pending: false, busy: true });
    try {
      const { answer } = await this.deps.turn.runPendingPlan();
      if (answer) this.addLine("assistant", answer);
    } catch (error) {
      this.addLine("assistant", `Error: ${errorText(error)}`);
    } finally {
      this.set({ busy: false });
    }
  }

  cancelPlan(): void {
    try {
      this.deps.turn.cancelPendingPlan();
    } catch {
      // nothing left to cancel
    }
    this.set({ pending: false });
    this.addLine("assistant", "Okay, cancelled.");
  }

  /** The Stop button. */
  stop(): void {
    this.deps.voice.stopAllSpeech();
    this.deps.voice.releasePointer();
    void this.stopLive();
  }

  /** "merrowin:stop-all" from the edge handle or the card. */
  stopAll(): void {
    this.stop();
    if (this.state.recording) void this.cancelRecording();
  }

  // ---- wake phrase ----

  /** Starts (or restarts) the wake work: one arm now, re-arm on live end. */
  startWake(): void {
    this.stopWake();
    this.wakeRunning = true;
    this.wakeGeneration += 1;
    this.rearm = () => void this.armWake();
    void this.armWake();
  }

  /** Stops the wake work: no re-arm, no retry, no tick; late answers and events are ignored. */
  stopWake(): void {
    const wasRunning = this.wakeRunning;
    this.wakeRunning = false;
    this.wakeGeneration += 1;
    this.rearm = null;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.stopAutoStop();
    if (wasRunning) {
      void this.deps.wake.stop().catch(() => undefined);
      this.deps.voice.stopPreRoll();
    }
  }

  /** Wake phrase switched off or signed out: the helper stops and its state is forgotten. */
  disableWake(): void {
    this.stopWake();
    void this.deps.wake.stop().catch(() => undefined);
    this.set({ wakeState: null });
  }

  async armWake(): Promise<void> {
    if (!this.wakeRunning) return;
    const generation = this.wakeGeneration;
    this.set({ wakeError: null });
    try {
      const answer = await this.deps.wake.preauth();
      if (generation !== this.wakeGeneration) return;
      // The microphone opens for the wake phrase only once the user allowed listening.
      if (answer !== "authorized") {
        this.set({ wakeError: `speech_${answer}` });
        return;
      }
      await this.deps.wake.start(this.state.wakeTesting);
    } catch (error) {
      if (generation !== this.wakeGeneration) return;
      this.set({ wakeError: errorText(error) });
    }
  }

  onFocus(): void {
    if (!this.wakeRunning) return;
    const now = this.deps.now();
    if (now - this.lastFocusArm < focusRearmSpacingMs) return;
    this.lastFocusArm = now;
    void this.armWake();
  }

  /** `audio`: what the helper heard up to the wake (see `keepWakeAudio`). */
  async onWake(audio = ""): Promise<void> {
    if (!this.wakeRunning) return;
    const now = this.deps.now();
    this.set({ lastWakeAt: now });
    const log = (message: string) => this.deps.diag("wake", message);
    if (this.state.recording || this.deps.voice.isLiveActive()) {
      return log("fired but a session is already active");
    }
    if (this.state.busy) return log("suppressed: busy turn in flight");
    if (this.state.mode === "speaking" || this.state.mode === "thinking") {
      return log(`suppressed: mode=${this.state.mode}`);
    }
    if (now - this.lastTtsDone < postAnswerGraceMs)
      return log("suppressed: within post-answer grace");
    log("fired - opening session");
    const generation = this.wakeGeneration;
    if (this.deps.settings().liveConversation && this.deps.signedIn()) {
      // The helper's audio, then this window's capture of what is said while the session
      // connects; the session takes both as it opens.
      this.deps.voice.keepWakeAudio(audio);
      this.deps.voice.startPreRoll();
      const started = await this.startLive("wake");
      this.deps.voice.stopPreRoll();
      if (started || generation !== this.wakeGeneration) return;
    }
    const at = this.deps.now();
    this.autoStop = { on: true, startedAt: at, lastLoud: at, loudMs: 0 };
    this.startAutoStop();
    await this.startRecording("toggle");
  }

  onWakeHeard(text: string): void {
    if (this.wakeRunning) this.set({ wakeHeard: text });
  }

  onWakeState(words: string): void {
    if (!this.wakeRunning) return;
    if (!words.startsWith("asset_progress")) this.deps.diag("wake", `state: ${words}`);
    this.set({ wakeState: words });
    // Only a helper that listens has recovered: the asset words come before the microphone
    // opens, so a microphone that keeps failing would otherwise restart the helper for good.
    if (words === "ready") this.retryIndex = 0;
    if (words === "ready" || words === "asset_installed" || words === "asset_present") {
      this.set({ wakeError: null });
    }
  }

  onWakeError(payload: string): void {
    if (!this.wakeRunning) return;
    this.deps.diag("wake", `error: ${payload}`);
    const word = payload.split(" ")[0] ?? "";
    const retryable = (wakeRetryWords as readonly string[]).includes(word);
    if (retryable && this.retryIndex < wakeRetryDelaysMs.length) {
      const delay = wakeRetryDelaysMs[this.retryIndex] ?? 30_000;
      this.retryIndex += 1;
      if (word !== "helper_exited") this.set({ wakeError: payload });
      if (this.retryTimer !== null) clearTimeout(this.retryTimer);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        void this.armWake();
      }, delay);
      return;
    }
    this.set({ wakeError: payload });
  }

  setWakeTesting(on: boolean): void {
    this.set({ wakeTesting: on, wakeHeard: on ? this.state.wakeHeard : null });
  }

  private startAutoStop(): void {
    if (this.autoStopTimer !== null) return;
    this.autoStopTimer = setInterval(() => this.autoStopTick(), autoStopTickMs);
  }

  private stopAutoStop(): void {
    this.autoStop.on = false;
    if (this.autoStopTimer !== null) clearInterval(this.autoStopTimer);
    this.autoStopTimer = null;
  }

  private autoStopTick(): void {
    const record = this.autoStop;
    if (!record.on) return this.stopAutoStop();
    if (!this.state.recording) return this.stopAutoStop();
    const now = this.deps.now();
    if (this.level > loudLevel) {
      record.lastLoud = now;
      record.loudMs += autoStopTickMs;
    }
    if (
      now - record.startedAt > autoStopMinRecordingMs &&
      now - record.lastLoud > autoStopQuietMs
    ) {
      const spoke = record.loudMs >= autoStopMinLoudMs;
      this.stopAutoStop();
      void (spoke ? this.finishRecording() : this.cancelRecording());
    }
  }

  /** Page unmount: timers off, helper stopped. */
  dispose(): void {
    this.clearHoldTimer();
    this.stopWake();
    this.listeners.clear();
  }
}
