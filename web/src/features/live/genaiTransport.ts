import {
  GoogleGenAI,
  Modality,
  type LiveServerMessage as GenaiMessage,
  type Session,
} from "@google/genai";
import {
  connectConfig,
  connectTimeoutMs,
  guardConnect,
  type LiveConnection,
  type LiveConnectParams,
  type LiveHandlers,
  type LiveServerMessage,
  type LiveTransport,
} from "./transport";

// The realtime service through its published client, created anew for every connection with the
// short-lived token; the service takes such tokens on its v1alpha API only.

function httpBase(serviceBase: string): string {
  return serviceBase.replace(/^ws(s?):/i, "http$1:");
}

export const genaiTransport: LiveTransport = {
  connect(
    params: LiveConnectParams,
    handlers: LiveHandlers,
    signal?: AbortSignal,
  ): Promise<LiveConnection> {
    const client = new GoogleGenAI({
      apiKey: params.token,
      httpOptions: { apiVersion: "v1alpha", baseUrl: httpBase(params.serviceBase) },
    });
    let fail: (error: unknown) => void = () => undefined;
    const failure = new Promise<never>((_, reject) => {
      fail = reject;
    });
    let session: Session | null = null;
    const config = connectConfig(params);
    config.responseModalities = [Modality.AUDIO];
    const connecting = client.live.connect({
      model: params.model,
      config,
      callbacks: {
        onmessage: (message: GenaiMessage) => handlers.onMessage(message as LiveServerMessage),
        onerror: (event: unknown) => {
          if (!session) fail(new Error("The live connection failed before it opened."));
          handlers.onError(event);
        },
        onclose: () => {
          if (!session) fail(new Error("The live connection closed before it opened."));
          handlers.onClose();
        },
      },
    });
    return guardConnect(
      connecting.then((opened) => {
        session = opened;
        return wrap(opened);
      }),
      failure,
      connectTimeoutMs,
      signal,
    );
  },
};

function wrap(session: Session): LiveConnection {
  return {
    sendAudio: (blob) => session.sendRealtimeInput({ audio: blob }),
    sendMedia: (blob) => session.sendRealtimeInput({ media: blob }),
    sendTurns: (turns) => session.sendClientContent({ turns, turnComplete: true }),
    sendToolResponse: (responses) => session.sendToolResponse({ functionResponses: responses }),
    close: () => session.close(),
  };
}
