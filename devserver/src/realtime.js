// The realtime speech service (Gemini Live API) as its published client library
// speaks it: a WebSocket at the service's own path, the short-lived token as the
// `access_token` query key (API version v1alpha), a `setup` message answered by
// `setupComplete`, 16 kHz PCM in, 24 kHz PCM out with transcripts, tool calls
// and tool responses, go-away and session resumption handles.
import { randomBytes } from "node:crypto";

import { WebSocketServer } from "ws";

import { RequestError } from "./http.js";
import { maskValue } from "./mask.js";
import { OUTPUT_RATE, synthesize } from "./speech.js";

const SERVICE = "google.ai.generativelanguage";
const EPHEMERAL_PATH = new RegExp(
  `^/ws/${SERVICE.replaceAll(".", "\\.")}\\.(v1alpha|v1beta)\\.GenerativeService\\.(BidiGenerateContentConstrained|BidiGenerateContent)$`,
);
const INPUT_RATE = 16000;
const FRAME_SAMPLES = INPUT_RATE / 50;
const VOICED_RMS = 500;
const MIN_VOICED_MS = 300;
const END_SILENCE_MS = 600;
const AUDIO_PIECE_SAMPLES = OUTPUT_RATE / 5; // 200 ms per audio message
export const MAX_LOG_ENTRIES = 100000;
const HEARD = "What is on my screen?";

const CLOSE_UNAUTHENTICATED = 1008;
const CLOSE_INVALID_ARGUMENT = 1007;
const CLOSE_UNAVAILABLE = 1011;

function typeOf(message) {
  if (!message || typeof message !== "object") return "invalid";
  if (message.serverContent) {
    const content = message.serverContent;
    const kinds = [
      "modelTurn",
      "inputTranscription",
      "outputTranscription",
      "interrupted",
      "turnComplete",
    ].filter((k) => content[k] !== undefined);
    return `serverContent${kinds.length ? `.${kinds.join("+")}` : ""}`;
  }
  if (message.realtimeInput) return `realtimeInput.${Object.keys(message.realtimeInput).join("+")}`;
  return Object.keys(message)[0] || "empty";
}

/** A copy for the log: the message whole (audio and images included), credentials masked. */
function forLog(message) {
  return maskValue(message);
}

function rms(samples) {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

class Connection {
  constructor(realtime, socket, { denial, refused }) {
    this.realtime = realtime;
    this.socket = socket;
    this.denial = denial;
    this.refused = refused;
    this.setup = null;
    this.voicedMs = 0;
    this.silentMs = 0;
    this.pendingTools = new Map();
    this.busy = Promise.resolve();
    socket.on("message", (data, isBinary) => this.receive(data, isBinary));
    socket.on("close", (code, reason) => {
      realtime.connections.delete(this);
      realtime.record({
        dir: "close",
        type: "close",
        message: { code, reason: reason.toString() },
      });
    });
    socket.on("error", () => {});
  }

  send(message) {
    if (this.socket.readyState !== this.socket.OPEN) return;
    this.realtime.record({ dir: "out", type: typeOf(message), message: forLog(message) });
    // The service sends its JSON in binary frames.
    this.socket.send(Buffer.from(JSON.stringify(message)), { binary: true });
  }

  close(code, reason) {
    // A close frame holds at most 123 bytes of reason.
    const cut = Buffer.from(reason)
      .subarray(0, 123)
      .toString("utf8")
      .replace(/\uFFFD$/, "");
    if (this.socket.readyState === this.socket.OPEN) this.socket.close(code, cut);
  }

  receive(data) {
    let message;
    try {
      message = JSON.parse(data.toString("utf8"));
    } catch {
      this.realtime.record({ dir: "in", type: "invalid", message: { bytes: data.length } });
      this.close(CLOSE_INVALID_ARGUMENT, "Invalid JSON payload received.");
      return;
    }
    this.realtime.record({ dir: "in", type: typeOf(message), message: forLog(message) });
    try {
      this.dispatch(message);
    } catch (error) {
      // A message of the wrong shape ends the connection, as on the service, never the server.
      this.close(CLOSE_INVALID_ARGUMENT, `Invalid message: ${error.message}`.slice(0, 120));
    }
  }

  dispatch(message) {
    if (!this.setup) return this.onSetup(message);
    if (message.clientContent) return this.onClientContent(message.clientContent);
    if (message.realtimeInput) return this.onRealtimeInput(message.realtimeInput);
    if (message.toolResponse) return this.onToolResponse(message.toolResponse);
    if (message.setup) return this.close(CLOSE_INVALID_ARGUMENT, "Setup may only be sent once.");
  }

  onSetup(message) {
    if (!message || typeof message.setup !== "object" || message.setup === null) {
      return this.close(CLOSE_INVALID_ARGUMENT, "The first message must be setup.");
    }
    if (this.refused) return this.close(CLOSE_UNAVAILABLE, "The service is currently unavailable.");
    if (this.denial) return this.close(...this.denial);
    const setup = message.setup;
    if (typeof setup.model !== "string" || !setup.model.startsWith("models/")) {
      return this.close(CLOSE_INVALID_ARGUMENT, "setup.model must name a model such as models/...");
    }
    const handle = setup.sessionResumption?.handle;
    if (handle !== undefined && !this.realtime.handles.has(handle)) {
      return this.close(CLOSE_INVALID_ARGUMENT, "Invalid session resumption handle.");
    }
    this.setup = setup;
    this.send({ setupComplete: {} });
  }

  onClientContent(content) {
    const turns = Array.isArray(content.turns) ? content.turns : [];
    const last = turns[turns.length - 1];
    const text = (last?.parts || [])
      .map((part) => (typeof part?.text === "string" ? part.text : ""))
      .join("")
      .trim();
    // Notes in brackets tell the model about the session; only the user's words get an answer.
    if (content.turnComplete && last?.role !== "model" && text && !text.startsWith("[")) {
      this.queue(() => this.answer(text, { spoken: false }));
    }
  }

  onRealtimeInput(input) {
    if (input.audioStreamEnd && this.voicedMs > 0) {
      this.endSpokenTurn();
      return;
    }
    const audio =
      input.audio || (Array.isArray(input.mediaChunks) ? input.mediaChunks[0] : undefined);
    if (!audio || typeof audio.data !== "string" || !/^audio\/pcm/.test(audio.mimeType || ""))
      return;
    const bytes = Buffer.from(audio.data, "base64");
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1);
    // Judged in 20 ms frames, whatever size of blocks the client sends.
    for (let start = 0; start < samples.length; start += FRAME_SAMPLES) {
      const frame = samples.subarray(start, start + FRAME_SAMPLES);
      const ms = (frame.length / INPUT_RATE) * 1000;
      if (rms(frame) >= VOICED_RMS) {
        this.voicedMs += ms;
        this.silentMs = 0;
      } else if (this.voicedMs >= MIN_VOICED_MS) {
        this.silentMs += ms;
        if (this.silentMs >= END_SILENCE_MS) this.endSpokenTurn();
      } else {
        this.voicedMs = 0;
      }
    }
  }

  endSpokenTurn() {
    this.voicedMs = 0;
    this.silentMs = 0;
    this.queue(() => this.answer(HEARD, { spoken: true }));
  }

  onToolResponse(toolResponse) {
    for (const response of toolResponse.functionResponses || []) {
      const pending = this.pendingTools.get(response?.id);
      if (!pending) continue;
      this.pendingTools.delete(response.id);
      const summary = JSON.stringify(response.response ?? {}).slice(0, 80);
      this.queue(() => this.speak(`The ${pending} tool answered ${summary}`));
    }
  }

  queue(step) {
    this.busy = this.busy.then(step).catch(() => {});
  }

  async answer(text, { spoken }) {
    if (spoken) this.send({ serverContent: { inputTranscription: { text } } });
    // "call the point_at tool with {"label": "Share"}" asks for a tool call.
    const tool =
      /\b(?:call|use)\s+(?:the\s+)?(?:tool\s+([A-Za-z_]\w*)|([A-Za-z_]\w*)\s+tool)(?:\s+with\s+(\{.*\}))?/i.exec(
        text,
      );
    if (tool) {
      const name = tool[1] || tool[2];
      let args = {};
      try {
        if (tool[3]) args = JSON.parse(tool[3]);
      } catch {
        args = {};
      }
      const id = `call_${randomBytes(6).toString("hex")}`;
      this.pendingTools.set(id, name);
      this.send({ toolCall: { functionCalls: [{ id, name, args }] } });
      return;
    }
    await this.speak(`You said: ${text.slice(0, 120)}`);
  }

  async speak(reply) {
    const pcm = await synthesize(reply);
    const words = reply.split(/(?<=\s)/);
    const pieces = Math.max(1, Math.ceil(pcm.length / (AUDIO_PIECE_SAMPLES * 2)));
    for (let i = 0; i < pieces; i++) {
      const chunk = pcm.subarray(i * AUDIO_PIECE_SAMPLES * 2, (i + 1) * AUDIO_PIECE_SAMPLES * 2);
      this.send({
        serverContent: {
          modelTurn: {
            parts: [
              {
                inlineData: {
                  mimeType: `audio/pcm;rate=${OUTPUT_RATE}`,
                  data: chunk.toString("base64"),
                },
              },
            ],
          },
        },
      });
      const from = Math.floor((i * words.length) / pieces);
      const to = Math.floor(((i + 1) * words.length) / pieces);
      if (to > from)
        this.send({
          serverContent: { outputTranscription: { text: words.slice(from, to).join("") } },
        });
    }
    this.send({ serverContent: { turnComplete: true } });
    if (this.setup?.sessionResumption) {
      const handle = `resume_${randomBytes(12).toString("hex")}`;
      this.realtime.handles.add(handle);
      this.send({ sessionResumptionUpdate: { newHandle: handle, resumable: true } });
    }
  }
}

export class Realtime {
  constructor({ state, log }) {
    this.state = state;
    this.log = log;
    this.connections = new Set();
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
    this.reset();
  }

  reset() {
    this.refuse = 0;
    this.handles = new Set();
  }

  record(entry) {
    this.log.push({ ...entry, at: Date.now() });
    // A long offline session streams the microphone for hours: keep the newest entries only.
    if (this.log.length > MAX_LOG_ENTRIES) this.log.splice(0, this.log.length - MAX_LOG_ENTRIES);
  }

  upgrade(req, socket, head) {
    let url;
    try {
      // The client library joins its base (which ends in "/") and "/ws/...": collapse the slashes.
      url = new URL(req.url.replace(/^\/+/, "/"), "http://127.0.0.1");
    } catch {
      socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
      return;
    }
    if (!EPHEMERAL_PATH.test(url.pathname)) {
      socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
      return;
    }
    const [, version, method] = EPHEMERAL_PATH.exec(url.pathname);
    const accessToken = url.searchParams.get("access_token");
    // The service opens the socket and refuses the session after setup, with its reason.
    let denial = null;
    if (url.searchParams.has("key")) {
      // No API key is ever issued here: the pages hold only short-lived tokens.
      denial = [CLOSE_INVALID_ARGUMENT, "API key not valid. Please pass a valid API key."];
    } else if (method !== "BidiGenerateContentConstrained" || version !== "v1alpha") {
      denial = [
        CLOSE_UNAUTHENTICATED,
        "Method doesn't allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API.",
      ];
    } else if (!this.state.takeVoiceToken(accessToken)) {
      denial = [
        CLOSE_UNAUTHENTICATED,
        "Unauthenticated: the access token is invalid, expired or already used.",
      ];
    }
    const refused = this.refuse > 0;
    if (refused) this.refuse -= 1;
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      this.record({
        dir: "open",
        type: "open",
        message: { path: url.pathname, token: denial ? "refused" : "valid", refused },
      });
      this.connections.add(new Connection(this, ws, { denial, refused }));
    });
  }

  control(body) {
    if (body.send !== undefined) {
      if (!body.send || typeof body.send !== "object")
        throw new RequestError(400, '"send" must be a server message object');
      for (const connection of this.connections) connection.send(body.send);
      return { ok: true, sent: this.connections.size };
    }
    if (body.close !== undefined) {
      const code = Number(body.close);
      if (!Number.isInteger(code) || code < 1000 || code > 4999)
        throw new RequestError(400, '"close" must be a close code');
      const count = this.connections.size;
      for (const connection of this.connections)
        connection.socket.close(code === 1005 || code === 1006 ? 1000 : code, body.reason || "");
      return { ok: true, closed: count };
    }
    if (body.refuse !== undefined) {
      if (!Number.isInteger(body.refuse) || body.refuse < 0)
        throw new RequestError(400, '"refuse" must be a count');
      this.refuse = body.refuse;
      return { ok: true };
    }
    throw new RequestError(400, 'give "send", "close" or "refuse"');
  }

  closeAll() {
    for (const connection of this.connections) connection.socket.terminate();
    this.wss.close();
  }
}
