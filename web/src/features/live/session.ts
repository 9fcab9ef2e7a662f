import type { AppEventName, AppEventPayloads } from "../../foundation/events";
import { bytesToBase64, captureRate } from "./liveCapture";
import { LivePlayer, levelFromMagnitudes, type PlayerContext } from "./livePlayer";
import type {
  LiveBlob,
  LiveConnection,
  LiveServerMessage,
  LiveTransport,
  LiveTurn,
} from "./transport";
import { createLiveTools, type LiveTools, type LiveToolDeps } from "./tools";

// The hands-free spoken conversation: one session per page, every asynchronous step tagged with
// the generation it began under so a stop or a new start voids whatever is still in flight.

export const defaultLiveModel = "gemini-2.5-flash-native-audio-preview-12-2025";
export const idleLimitMs = 25_000;
export const sessionCapMs = 600_000;
export const farewellTimerMs = 7_000;
export const maxReconnectAttempts = 4;
export const watchPeriodMs = 3_000;
export const keepalivePeriodMs = 5_000;
export const keepaliveSilenceAfterMs = 4_000;
export const farewellGraceMs = 400;
export const historyKept = 8;
export const preRollMs = 1_800;
export const preRollBlockSamples = 4096;
export const keepaliveSamples = 160;

export const farewellPattern =
  /\b(stop|goodbye|good\s*bye|bye\s*(ravo|merrowin)?|that'?s\s+all|thanks,?\s+that'?s\s+(it|all)|end\s+(the\s+)?(conversation|session|chat)|go\s+away|dismiss(ed)?)\b/i;

export const liveTexts = {
  dropped: "The live connection dropped. Please try again.",
  cap: "We hit the 10 minute session limit, so I wrapped up. Say the wake word to keep going.",
} as const;

export type EndReason = "user" | "idle" | "cap" | "farewell" | "error";
export type LiveTrigger = "manual" | "wake";

export interface LiveLine {
  role: "user" | "assistant";
  text: string;
}

export interface LiveCallbacks {
  onTranscript?: (line: LiveLine) => void;
  onEnd?: (reason: EndReason, message?: string) => void;
}

export interface StartOptions {
  trigger?: LiveTrigger;
  history?: LiveLine[];
  callbacks?: LiveCallbacks;
}

export interface VoiceTokenRequest {
  voiceName: string;
  resumptionHandle?: string;
  windowTitle?: string;
}

/** The microphone's capture graph as the session drives it. */
export interface CaptureLike {
  levelBytes(): Uint8Array | null;
  startStreaming(onBlock: (bytes: ArrayBuffer) => void): Promise<void>;
  resume(): void;
  stop(): void;
}

export interface PlaybackOutput {
  context: PlayerContext;
  output: unknown;
  levelBytes(): Uint8Array | null;
  close(): void;
}

export interface LiveDeps extends LiveToolDeps {
  transport: LiveTransport;
  serviceBase: () => string;
  fetchVoiceToken: (request: VoiceTokenRequest) => Promise<{ token: string; model: string }>;
  openMicrophone: () => Promise<unknown>;
  streamIsLive: (stream: unknown) => boolean;
  stopStream: (stream: unknown) => void;
  createCapture: (stream: unknown) => CaptureLike;
  createPlayback: () => PlaybackOutput;
  emit: <N extends AppEventName>(name: N, payload: AppEventPayloads[N]) => Promise<void>;
  log: (scope: string, line: string) => void;
  warn: (line: string, detail?: unknown) => void;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  sleep: (ms: number) => Promise<void>;
  frame: (run: () => void) => unknown;
  cancelFrame: (handle: unknown) => void;
  voiceName: () => string;
  screenAware: () => boolean;
  appendHistory: (
    role: "user" | "assistant",
    text: string,
    conversationId: string | null,
    details: Record<string, unknown>,
  ) => Promise<string | null>;
  getConversationId: () => string | null;
  setConversationId: (id: string) => void;
  takePreRoll: (ms: number) => Int16Array;
  setLiveActive: (active: boolean) => void;
  releasePointer: () => void;
  windowTitle: () => Promise<string | null>;
}

/** One session's record. Field names follow the system's own. */
export interface LiveSession {
  connection: LiveConnection | null;
  active: boolean;
  gen: number;
  callbacks: LiveCallbacks;
  trigger: LiveTrigger;
  history: LiveLine[];
  voiceName: string;
  endedFired: boolean;
  startedAt: number;
  connectStartedAt: number;
  firstLogged: Set<string>;
  mediaStream: unknown;
  capture: CaptureLike | null;
  playback: PlaybackOutput | null;
  player: LivePlayer | null;
  levelRaf: unknown;
  smoothedLevel: number;
  speaking: boolean;
  thinking: boolean;
  userBuffer: string;
  assistantBuffer: string;
  lastActivityAt: number;
  idleTimer: unknown;
  farewellTimer: unknown;
  keepaliveTimer: unknown;
  lastAudioSentAt: number;
  pendingToolCalls: number;
  resumptionHandle: string | null;
  reconnectAttempts: number;
  intentionalClose: boolean;
  model: string;
  /** Aborts the connect under way, so a stop leaves no attempt or its time-out running. */
  connecting: AbortController | null;
  /** The back-off wait before a reconnect attempt. */
  reconnectTimer: unknown;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * A failure's text with socket addresses and the given secrets (connection tokens, resumption
 * handles) cut out: the client library's errors may carry the socket address, and with it the
 * token, and these texts go to the console and the diagnostics log.
 */
export function redactSecrets(text: string, secrets: Iterable<string>): string {
  let out = text.replace(/\b(?:wss?|https?):\/\/[^\s'"<>]+/gi, "<address>");
  for (const secret of secrets) {
    if (secret.length >= 4) out = out.split(secret).join("<secret>");
  }
  return out;
}

function newSession(gen: number): LiveSession {
  return {
    connection: null,
    active: false,
    gen,
    callbacks: {},
    trigger: "manual",
    history: [],
    voiceName: "",
    endedFired: false,
    startedAt: 0,
    connectStartedAt: 0,
    firstLogged: new Set(),
    mediaStream: null,
    capture: null,
    playback: null,
    player: null,
    levelRaf: null,
    smoothedLevel: 0,
    speaking: false,
    thinking: false,
    userBuffer: "",
    assistantBuffer: "",
    lastActivityAt: 0,
    idleTimer: null,
    farewellTimer: null,
    keepaliveTimer: null,
    lastAudioSentAt: 0,
    pendingToolCalls: 0,
    resumptionHandle: null,
    reconnectAttempts: 0,
    intentionalClose: false,
    model: defaultLiveModel,
    connecting: null,
    reconnectTimer: null,
  };
}

export function reconnectDelayMs(attempt: number): number {
  return attempt <= 1 ? 0 : Math.min(500 * 2 ** (attempt - 2), 4000);
}

export function createLiveController(deps: LiveDeps) {
  let generation = 0;
  let s: LiveSession = newSession(0);
  const tools: LiveTools = createLiveTools(deps, {
    session: () => s,
    isCurrent: (gen) => gen === generation && s.active,
    sendNote,
    sendMedia: (blob) => {
      if (!s.connection) throw new Error("no connection");
      s.connection.sendMedia(blob);
    },
    setThinking,
    setSpeaking,
    stopPlayback,
    touch,
    clearAssistant: () => {
      s.assistantBuffer = "";
    },
  });

  const log = (line: string) => deps.log("live", line);
  // Tokens and resumption handles seen by this page: never written to the console or the log.
  const secrets = new Set<string>();
  const safeMessage = (error: unknown) => redactSecrets(messageOf(error), secrets);
  const quiet = (work: Promise<unknown>) => void work.catch(() => undefined);
  const current = (gen: number) => gen === generation;

  function touch(): void {
    s.lastActivityAt = deps.now();
  }

  function logFirst(what: string): void {
    if (s.firstLogged.has(what)) return;
    s.firstLogged.add(what);
    log(`first ${what} ms=${deps.now() - s.connectStartedAt}`);
  }

  function sendNote(text: string): boolean {
    try {
      if (!s.connection) return false;
      s.connection.sendTurns([{ role: "user", parts: [{ text }] }]);
      return true;
    } catch {
      return false;
    }
  }

  function sendAudioBytes(bytes: Uint8Array): void {
    s.connection?.sendAudio({
      data: bytesToBase64(bytes),
      mimeType: `audio/pcm;rate=${captureRate}`,
    });
  }

  function setSpeaking(on: boolean): void {
    if (s.speaking === on) return;
    s.speaking = on;
    if (on) {
      s.thinking = false;
      quiet(deps.emit("merrowin:mode", { mode: "speaking" }));
    } else if (s.active && !s.thinking) {
      quiet(deps.emit("merrowin:mode", { mode: "listening" }));
      quiet(deps.emit("merrowin:point-release", {}));
    }
  }

  function setThinking(on: boolean): void {
    if (s.thinking === on) return;
    s.thinking = on;
    if (on) {
      if (!s.speaking) quiet(deps.emit("merrowin:mode", { mode: "thinking" }));
    } else if (s.active && !s.speaking) {
      quiet(deps.emit("merrowin:mode", { mode: "listening" }));
    }
  }

  function ensurePlayer(): LivePlayer {
    if (!s.player) {
      const session = s;
      s.player = new LivePlayer(
        () => {
          session.playback ??= deps.createPlayback();
          return session.playback.context;
        },
        () => session.playback?.output,
        { set: deps.setTimer, clear: deps.clearTimer },
        () => {
          if (session === s) setSpeaking(false);
        },
      );
    }
    return s.player;
  }

  function stopPlayback(): void {
    s.player?.stop();
  }

  function remainingPlaybackMs(): number {
    return s.player ? s.player.remainingMs(s.playback !== null) : 0;
  }

  function startLevelMeter(gen: number): void {
    stopLevelMeter();
    const tick = () => {
      if (!current(gen) || !s.active) return;
      const bytes = s.speaking ? s.playback?.levelBytes() : s.capture?.levelBytes();
      if (bytes) {
        s.smoothedLevel = 0.7 * s.smoothedLevel + 0.3 * levelFromMagnitudes(bytes);
        quiet(deps.emit("merrowin:audio", { level: s.smoothedLevel }));
      }
      s.levelRaf = deps.frame(tick);
    };
    s.levelRaf = deps.frame(tick);
  }

  function stopLevelMeter(): void {
    if (s.levelRaf !== null) deps.cancelFrame(s.levelRaf);
    s.levelRaf = null;
  }

  function releaseCapture(): void {
    stopLevelMeter();
    s.capture?.stop();
    s.capture = null;
  }

  function storeLine(role: "user" | "assistant", text: string): void {
    const details: Record<string, unknown> = { inputMode: "voice", kind: "live" };
    if (role === "user") details.title = text;
    void deps
      .appendHistory(role, text, deps.getConversationId(), details)
      .then((id) => {
        if (id) deps.setConversationId(id);
      })
      .catch(() => undefined);
  }

  function report(line: LiveLine): void {
    try {
      s.callbacks.onTranscript?.(line);
    } catch {
      // A caller's callback never breaks the session.
    }
  }

  function finishUserUtterance(gen: number): void {
    if (s.userBuffer === "") return;
    const text = s.userBuffer.trim();
    s.userBuffer = "";
    tools.cancelPreflight();
    if (text === "") return;
    quiet(deps.emit("merrowin:card-text", { role: "user", text, partial: false }));
    storeLine("user", text);
    report({ role: "user", text });
    if (farewellPattern.test(text) && s.farewellTimer === null) {
      s.farewellTimer = deps.setTimer(() => {
        s.farewellTimer = null;
        if (current(gen)) void stopLiveConversation("farewell");
      }, farewellTimerMs);
    }
    tools.finalCheck(text, gen);
  }

  function handleMessage(
    gen: number,
    connection: LiveConnection,
    message: LiveServerMessage,
  ): void {
    if (!current(gen) || !s.active || s.connection !== connection) return;
    const update = message.sessionResumptionUpdate;
    if (update?.resumable === true && update.newHandle) {
      secrets.add(update.newHandle);
      s.resumptionHandle = update.newHandle;
    }
    if (message.goAway !== undefined && message.goAway !== null) {
      s.reconnectAttempts = 0;
      void reconnect(gen);
      return;
    }
    const content = message.serverContent;
    if (content) {
      for (const part of content.modelTurn?.parts ?? []) {
        const inline = part.inlineData;
        if (!inline?.mimeType?.startsWith("audio/pcm") || !inline.data) continue;
        if (tools.suppressingAssistant()) {
          stopPlayback();
          deps.log("grounding", "suppressed assistant audio while live sources loaded");
          continue;
        }
        logFirst("model audio");
        touch();
        setSpeaking(true);
        ensurePlayer().enqueue(inline.data);
      }
      const heard = content.inputTranscription?.text;
      if (heard) {
        touch();
        logFirst("input transcript");
        if (s.userBuffer.trim() === "") tools.utteranceBegins();
        s.userBuffer += heard;
        tools.schedulePreflight(gen);
      }
      const said = content.outputTranscription?.text;
      if (said) {
        finishUserUtterance(gen);
        logFirst("output transcript");
        if (tools.suppressingAssistant()) {
          s.assistantBuffer = "";
          deps.log("grounding", "suppressed assistant transcript while live sources loaded");
        } else {
          s.assistantBuffer += said;
          quiet(
            deps.emit("merrowin:card-text", {
              role: "assistant",
              text: s.assistantBuffer,
              partial: true,
            }),
          );
        }
      }
      if (content.interrupted) {
        s.assistantBuffer = "";
        stopPlayback();
        setSpeaking(false);
        quiet(deps.emit("merrowin:point-release", {}));
        return;
      }
      if (content.turnComplete) {
        finishUserUtterance(gen);
        // A reply shorter than the playback cushion still has to be heard.
        s.player?.flush();
        if (s.assistantBuffer !== "") {
          const text = s.assistantBuffer;
          s.assistantBuffer = "";
          quiet(deps.emit("merrowin:card-text", { role: "assistant", text, partial: false }));
          storeLine("assistant", text);
          report({ role: "assistant", text });
        }
        if (s.farewellTimer !== null) {
          deps.clearTimer(s.farewellTimer);
          s.farewellTimer = null;
          void deps.sleep(remainingPlaybackMs() + farewellGraceMs).then(() => {
            if (current(gen)) void stopLiveConversation("farewell");
          });
        }
      }
    }
    const calls = message.toolCall?.functionCalls;
    if (calls && calls.length > 0) {
      touch();
      setThinking(true);
      for (const call of calls) {
        void tools.runToolCall(gen, call.id ?? "", call.name ?? "", call.args ?? {});
      }
    }
  }

  function handleClose(gen: number, connection: LiveConnection): void {
    if (s.connection !== connection) return;
    stopPlayback();
    if (s.intentionalClose || !s.active || !current(gen)) return;
    if (s.reconnectAttempts < maxReconnectAttempts) void reconnect(gen);
    else void stopLiveConversation("error", liveTexts.dropped);
  }

  async function sendPreRoll(): Promise<void> {
    const samples = deps.takePreRoll(preRollMs);
    log(
      `preroll drain samples=${samples.length} approxMs=${Math.round((samples.length / 16000) * 1000)}`,
    );
    for (let at = 0; at < samples.length; at += preRollBlockSamples) {
      const block = samples.subarray(at, at + preRollBlockSamples);
      try {
        sendAudioBytes(new Uint8Array(block.buffer, block.byteOffset, block.byteLength));
      } catch {
        log("preroll send failed");
        return;
      }
    }
  }

  async function connect(gen: number, handle: string | null): Promise<void> {
    s.connectStartedAt = deps.now();
    const windowTitle = await deps.windowTitle().catch(() => null);
    log(
      `token request resume=${handle ? "yes" : "no"} voice=${s.voiceName || "default"} window=${
        windowTitle ? "yes" : "no"
      }`,
    );
    const request: VoiceTokenRequest = { voiceName: s.voiceName };
    if (handle) request.resumptionHandle = handle;
    if (windowTitle) request.windowTitle = windowTitle;
    const { token, model } = await deps.fetchVoiceToken(request);
    secrets.add(token);
    if (!current(gen)) return;
    s.model = model || defaultLiveModel;

    if (!deps.streamIsLive(s.mediaStream)) {
      const began = deps.now();
      // Held locally until the generation is checked: a newer session may own `s` by then.
      const stream = await deps.openMicrophone();
      log(`mic acquired ms=${deps.now() - began}`);
      if (!current(gen)) {
        deps.stopStream(stream);
        return;
      }
      s.mediaStream = stream;
    }
    s.capture = deps.createCapture(s.mediaStream);
    startLevelMeter(gen);

    let connection: LiveConnection | null = null;
    const abort = new AbortController();
    s.connecting = abort;
    const opened = await deps.transport
      .connect(
        {
          token,
          serviceBase: deps.serviceBase(),
          model: s.model,
          voiceName: s.voiceName,
          resumptionHandle: handle,
        },
        {
          onMessage: (message) => {
            if (connection) handleMessage(gen, connection, message);
          },
          onError: (error) => console.warn("[live] socket error:", safeMessage(error)),
          onClose: () => {
            if (connection) handleClose(gen, connection);
          },
        },
        abort.signal,
      )
      .finally(() => {
        if (s.connecting === abort) s.connecting = null;
      });
    if (!current(gen) || !s.active) {
      opened.close();
      return;
    }
    connection = opened;
    const replaced = s.connection;
    s.connection = opened;
    if (replaced && replaced !== opened) {
      try {
        replaced.close();
      } catch {
        // Already closed.
      }
    }
    s.reconnectAttempts = 0;
    touch();
    log(
      `connected model=${s.model} resume=${handle ? "true" : "false"} ms=${deps.now() - s.connectStartedAt}`,
    );
    quiet(deps.emit("merrowin:mode", { mode: "listening" }));

    if (handle) {
      sendNote("[session_reconnected]");
    } else {
      if (s.history.length > 0) {
        const turns: LiveTurn[] = s.history.map((line) => ({
          role: line.role === "assistant" ? "model" : "user",
          parts: [{ text: line.text }],
        }));
        try {
          opened.sendTurns(turns);
        } catch (error) {
          console.warn("[live] history injection failed:", messageOf(error));
        }
      }
      if (s.trigger === "wake") {
        await sendPreRoll();
        sendNote("[session_started_by_wake_word]");
      } else {
        sendNote(s.history.length > 0 ? "[session_resumed_with_history]" : "[session_started]");
      }
    }

    const capture = s.capture;
    await capture.startStreaming((buffer) => {
      if (!current(gen) || !s.connection || s.capture !== capture) return;
      try {
        sendAudioBytes(new Uint8Array(buffer));
        s.lastAudioSentAt = deps.now();
        if (!s.firstLogged.has("mic audio sent")) {
          s.firstLogged.add("mic audio sent");
          log(`first mic audio sent ms=${deps.now() - s.connectStartedAt}`);
        }
      } catch {
        // A block that cannot go out is dropped; the next one tries again.
      }
    });
  }

  async function reconnect(gen: number): Promise<void> {
    // The connection being replaced (dropped, or going away) is detached and closed now: its late
    // messages and its close are then ignored, and nothing is sent on it meanwhile.
    const replaced = s.connection;
    s.connection = null;
    try {
      replaced?.close();
    } catch {
      // Already closed.
    }
    s.reconnectAttempts += 1;
    const attempt = s.reconnectAttempts;
    log(`reconnect attempt=${attempt}`);
    // A stored timer, so a stop during the back-off leaves nothing running.
    await new Promise<void>((resolve) => {
      s.reconnectTimer = deps.setTimer(() => {
        s.reconnectTimer = null;
        resolve();
      }, reconnectDelayMs(attempt));
    });
    if (!current(gen) || !s.active) return;
    releaseCapture();
    stopPlayback();
    try {
      await connect(gen, s.resumptionHandle);
    } catch (error) {
      if (!current(gen) || !s.active) return;
      console.warn(`[live] reconnect attempt ${attempt} failed:`, safeMessage(error));
      if (s.reconnectAttempts < maxReconnectAttempts) void reconnect(gen);
      else void stopLiveConversation("error", liveTexts.dropped);
    }
  }

  function startWatches(gen: number): void {
    touch();
    s.idleTimer = deps.setTimer(function watch() {
      if (!current(gen) || !s.active) return;
      const now = deps.now();
      if (now - s.startedAt > sessionCapMs) {
        quiet(deps.emit("merrowin:card-text", { role: "assistant", text: liveTexts.cap }));
        void stopLiveConversation("cap");
        return;
      }
      if (s.pendingToolCalls > 0 || s.player?.playing) {
        touch();
      } else if (now - s.lastActivityAt > idleLimitMs) {
        void stopLiveConversation("idle");
        return;
      }
      s.idleTimer = deps.setTimer(watch, watchPeriodMs);
    }, watchPeriodMs);
    s.keepaliveTimer = deps.setTimer(function keepalive() {
      if (!current(gen) || !s.active) return;
      if (s.connection && deps.now() - s.lastAudioSentAt > keepaliveSilenceAfterMs) {
        try {
          s.capture?.resume();
          sendAudioBytes(new Uint8Array(keepaliveSamples * 2));
          s.lastAudioSentAt = deps.now();
        } catch {
          // The next keepalive tries again.
        }
      }
      s.keepaliveTimer = deps.setTimer(keepalive, keepalivePeriodMs);
    }, keepalivePeriodMs);
    if (deps.screenAware()) tools.startFrames(gen);
  }

  function teardown(): void {
    s.connecting?.abort();
    s.connecting = null;
    stopLevelMeter();
    tools.teardown();
    for (const timer of [s.idleTimer, s.keepaliveTimer, s.farewellTimer, s.reconnectTimer]) {
      if (timer !== null) deps.clearTimer(timer);
    }
    s.idleTimer = s.keepaliveTimer = s.farewellTimer = s.reconnectTimer = null;
    stopPlayback();
    s.capture?.stop();
    s.capture = null;
    s.playback?.close();
    s.playback = null;
    s.player = null;
    if (s.mediaStream) deps.stopStream(s.mediaStream);
    s.mediaStream = null;
    const connection = s.connection;
    s.connection = null;
    try {
      connection?.close();
    } catch {
      // Already closed.
    }
  }

  async function startLiveConversation(options: StartOptions = {}): Promise<boolean> {
    if (s.active) await stopLiveConversation("user");
    generation += 1;
    const gen = generation;
    s = newSession(gen);
    tools.reset();
    s.active = true;
    deps.setLiveActive(true);
    s.trigger = options.trigger ?? "manual";
    s.history = (options.history ?? []).slice(-historyKept);
    s.callbacks = options.callbacks ?? {};
    s.voiceName = deps.voiceName();
    s.startedAt = deps.now();
    log(`start trigger=${s.trigger} history=${s.history.length}`);
    try {
      quiet(deps.emit("merrowin:mode", { mode: "listening" }));
      await connect(gen, null);
      if (!current(gen)) return false;
      quiet(deps.emit("merrowin:card-state", { session: "live" }));
      startWatches(gen);
      return true;
    } catch (error) {
      // A start given up by a stop is no failure: the stop has torn it down already.
      if (!current(gen)) return false;
      console.warn("[live] start failed, falling back to classic:", safeMessage(error));
      log(`start failed: ${safeMessage(error)}`);
      s.intentionalClose = true;
      teardown();
      s.active = false;
      deps.setLiveActive(false);
      quiet(deps.emit("merrowin:mode", { mode: "idle" }));
      return false;
    }
  }

  async function stopLiveConversation(reason: EndReason = "user", message?: string): Promise<void> {
    if (!s.active) return;
    log(`end reason=${reason} after=${Math.floor((deps.now() - s.startedAt) / 1000)}s`);
    s.intentionalClose = true;
    generation += 1;
    const fired = s.endedFired;
    s.endedFired = true;
    teardown();
    s.active = false;
    deps.setLiveActive(false);
    quiet(deps.emit("merrowin:mode", { mode: "idle" }));
    quiet(deps.emit("merrowin:audio", { level: 0 }));
    quiet(deps.emit("merrowin:card-state", { session: "ended" }));
    try {
      deps.releasePointer();
    } catch {
      // Nothing to release.
    }
    if (!fired) {
      try {
        s.callbacks.onEnd?.(reason, message);
      } catch {
        // A caller's callback never breaks the stop.
      }
    }
  }

  return {
    startLiveConversation,
    stopLiveConversation,
    /** A read of the session, for the tests and the main window. */
    state: () => ({
      active: s.active,
      gen: generation,
      reconnectAttempts: s.reconnectAttempts,
      speaking: s.speaking,
      thinking: s.thinking,
      pendingToolCalls: s.pendingToolCalls,
      connected: s.connection !== null,
    }),
  };
}

export type LiveController = ReturnType<typeof createLiveController>;
export type { LiveBlob };
