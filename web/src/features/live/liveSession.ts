import { emit } from "../../platform/bridge";
import { realtimeSpeechBase } from "../../foundation/config";
import { logDiagnostic } from "../../foundation/diagnostics";
import { linuxWording } from "../../foundation/linuxWording";
import { loadSettings } from "../../foundation/settings";
import { appendHistory, formatSearchResults, readPages, searchWeb } from "../backend";
import { captureScreenshot, resolveCaptureTarget } from "../capture";
import { guideTo } from "../pointing";
import { getConversationId, setConversationId } from "../turn";
import { releasePointer, setLiveActive, takePreRoll } from "../voice";
import { genaiTransport } from "./genaiTransport";
import { createCaptureGraph, openLiveMicrophone, streamIsLive } from "./liveCapture";
import { playbackRate } from "./livePlayer";
import {
  createLiveController,
  type CaptureLike,
  type LiveDeps,
  type PlaybackOutput,
} from "./session";
import { decideGrounding, fetchVoiceToken } from "./voiceToken";

// The live conversation of this page, loaded as its own chunk on first use.

function analyserBytes(analyser: AnalyserNode): Uint8Array {
  const bytes = new Uint8Array(analyser.frequencyBinCount);
  analyser.getByteFrequencyData(bytes);
  return bytes;
}

function capture(stream: unknown): CaptureLike {
  const graph = createCaptureGraph(stream as MediaStream);
  return {
    levelBytes: () => analyserBytes(graph.analyser),
    startStreaming: (onBlock) => graph.startStreaming(onBlock),
    resume: () => {
      if (graph.context.state === "suspended") void graph.context.resume().catch(() => undefined);
    },
    stop: () => graph.stop(),
  };
}

function playback(): PlaybackOutput {
  const context = new AudioContext({ sampleRate: playbackRate });
  const analyser = context.createAnalyser();
  analyser.fftSize = 512;
  analyser.smoothingTimeConstant = 0.6;
  analyser.connect(context.destination);
  return {
    context: context as unknown as PlaybackOutput["context"],
    output: analyser,
    levelBytes: () => analyserBytes(analyser),
    close: () => void context.close().catch(() => undefined),
  };
}

export const liveDeps: LiveDeps = {
  transport: genaiTransport,
  serviceBase: () => realtimeSpeechBase,
  fetchVoiceToken: (request) => fetchVoiceToken(request, (line) => logDiagnostic("live", line)),
  openMicrophone: openLiveMicrophone,
  streamIsLive: (stream) => streamIsLive(stream as MediaStream | null),
  stopStream: (stream) => {
    for (const track of (stream as MediaStream).getTracks()) track.stop();
  },
  createCapture: capture,
  createPlayback: playback,
  emit: (name, payload) => emit(name, payload),
  log: (scope, line) => logDiagnostic(scope, line),
  warn: (line, detail) => console.warn(line, detail),
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  frame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
  voiceName: () => loadSettings().voice,
  screenAware: () => loadSettings().liveScreenAware,
  appendHistory: (role, text, id, details) => appendHistory(role, text, id, details),
  getConversationId,
  setConversationId: (id) => setConversationId(id),
  takePreRoll,
  setLiveActive,
  releasePointer,
  windowTitle: async () => {
    const target = await resolveCaptureTarget();
    return target?.kind === "window" ? target.title : null;
  },
  resolveCaptureTarget: () => resolveCaptureTarget(),
  captureScreenshot: (target, preset) => captureScreenshot(target, preset),
  guideTo,
  searchWeb,
  readPages,
  formatSearchResults,
  decideGrounding,
  wording: linuxWording,
};

const pageLive = createLiveController(liveDeps);

export const startLiveConversation = pageLive.startLiveConversation;
export const stopLiveConversation = pageLive.stopLiveConversation;
export const liveState = pageLive.state;

// For the benchmark, which wraps the real collaborators with timers in a controller of its own.
export { createLiveController };
