// The realtime model's connection, as the live session needs it. The session talks only to this
// interface; `genaiTransport` implements it with the service's published client library, and the
// tests use a fake.

export interface LiveBlob {
  data: string;
  mimeType: string;
}

export interface LiveTurn {
  role: "user" | "model";
  parts: Array<{ text: string }>;
}

export interface LiveFunctionResponse {
  id: string;
  name: string;
  response: Record<string, unknown>;
}

export interface LiveConnection {
  sendAudio(blob: LiveBlob): void;
  sendMedia(blob: LiveBlob): void;
  sendTurns(turns: LiveTurn[]): void;
  sendToolResponse(responses: LiveFunctionResponse[]): void;
  close(): void;
}

export interface LiveConnectParams {
  token: string;
  /** Where the service lives (a ws:// or wss:// origin). */
  serviceBase: string;
  model: string;
  voiceName: string;
  resumptionHandle: string | null;
}

export interface LiveHandlers {
  onMessage(message: LiveServerMessage): void;
  onError(error: unknown): void;
  onClose(): void;
}

/** The fields of a service message the session reads; anything else is ignored. */
export interface LiveServerMessage {
  sessionResumptionUpdate?: { resumable?: boolean; newHandle?: string };
  goAway?: unknown;
  serverContent?: {
    modelTurn?: { parts?: Array<{ inlineData?: { mimeType?: string; data?: string } }> };
    inputTranscription?: { text?: string };
    outputTranscription?: { text?: string };
    interrupted?: boolean;
    turnComplete?: boolean;
  };
  toolCall?: {
    functionCalls?: Array<{ id?: string; name?: string; args?: Record<string, unknown> }>;
  };
}

export interface LiveTransport {
  /**
   * Resolves once the connection is open; rejects when it closes or fails first, or when `signal`
   * aborts (a stop during the connect), after which a connection that still opens is closed.
   */
  connect(
    params: LiveConnectParams,
    handlers: LiveHandlers,
    signal?: AbortSignal,
  ): Promise<LiveConnection>;
}

export const connectTimeoutMs = 15_000;

/** What the client library is configured with for one connection. */
export function connectConfig(params: LiveConnectParams): Record<string, unknown> {
  const config: Record<string, unknown> = {
    responseModalities: ["AUDIO"],
    outputAudioTranscription: {},
    inputAudioTranscription: {},
    sessionResumption: params.resumptionHandle ? { handle: params.resumptionHandle } : {},
    contextWindowCompression: { slidingWindow: {} },
  };
  if (params.voiceName) {
    config.speechConfig = { voiceConfig: { prebuiltVoiceConfig: { voiceName: params.voiceName } } };
  }
  return config;
}

/**
 * Settles `connecting` against an early close, an error, a time-out or an abort: the client
 * library waits for the socket to open and never gives up on one that fails first. A connection
 * that arrives after the attempt was given up is closed at once.
 */
export function guardConnect<T extends { close(): void }>(
  connecting: Promise<T>,
  failure: Promise<never>,
  timeoutMs: number,
  signal?: AbortSignal,
): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settled = false;
  let onAbort: () => void = () => undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error("The live connection did not open in time.")),
      timeoutMs,
    );
    onAbort = () => reject(new Error("The live connection was given up."));
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
  });
  void connecting.then(
    (connection) => {
      if (settled) connection.close();
    },
    () => undefined,
  );
  return Promise.race([connecting, failure, timeout]).finally(() => {
    settled = true;
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  });
}
