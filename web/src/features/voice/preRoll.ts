import {
  listeningStream,
  microphoneReady,
  onMicrophoneClose,
  openMicrophone,
  unavailableMessage,
} from "./microphone";
import { PreRollBuffer, preRollSeconds, transcriptionRate } from "./preRollBuffer";

// Keeps the last 2.5 s of microphone audio so a conversation started by the wake phrase can hear
// what was said just before it.
//
// Up to the wake, the wake helper keeps that audio: it listens anyway, and an audio context that
// listens all the while the phrase is armed would keep the web process busy. Its WAKE line hands
// the audio over (`keepWakeAudio`), and the capture here adds what is said while the conversation
// connects. The capture runs on an audio context of its own at the rate the audio is sent at.

export const processorName = "pre-roll-processor";
export const scriptProcessorFrames = 2048;

const buffer = new PreRollBuffer();
let node: AudioNode | null = null;
let source: MediaStreamAudioSourceNode | null = null;
let workletPort: MessagePort | null = null;
let ownContext: AudioContext | null = null;
/** Moved on by every stop: a start still under way when one comes leaves nothing running. */
let epoch = 0;
let starting: Promise<void> | null = null;

/** Where the bundled worklet module lives; replaced in tests. */
let workletAddress: () => Promise<string> = async () =>
  (await import("./preRollWorkletUrl")).default;

export function useWorkletAddress(next: () => Promise<string>): void {
  workletAddress = next;
}

onMicrophoneClose(() => stopPreRoll());

export function preRollRunning(): boolean {
  return node !== null;
}

export function startPreRoll(): Promise<void> {
  if (node) return Promise.resolve();
  if (starting) return starting;
  starting = startNow()
    .catch((error: unknown) => console.error("[preroll] start failed:", error))
    .finally(() => {
      starting = null;
    });
  return starting;
}

async function startNow(): Promise<void> {
  // Opening the microphone closes any earlier one first, and with it the pre-roll: the stops
  // that count are those after it is open.
  if (!microphoneReady()) await openMicrophone();
  const mine = epoch;
  const stream = listeningStream();
  if (node) return;
  if (!stream) throw new Error(unavailableMessage);
  closeOwnContext();
  const context = new AudioContext({ sampleRate: transcriptionRate });
  ownContext = context;
  // The wake's audio stays in front of what this capture adds.
  if (buffer.sampleRate !== context.sampleRate) buffer.reset(context.sampleRate);
  const input = context.createMediaStreamSource(stream);
  if (context.audioWorklet) {
    try {
      await context.audioWorklet.addModule(await workletAddress());
      if (mine !== epoch) return;
      const worklet = new AudioWorkletNode(context, processorName);
      worklet.port.onmessage = (event: MessageEvent<Float32Array>) => buffer.add(event.data);
      // Not connected to the output: it only listens.
      input.connect(worklet);
      source = input;
      node = worklet;
      workletPort = worklet.port;
      return;
    } catch (error) {
      console.warn("[preroll] worklet failed, using ScriptProcessor:", error);
    }
    if (mine !== epoch) return;
  }
  const processor = context.createScriptProcessor(scriptProcessorFrames, 1, 1);
  processor.onaudioprocess = (event) => {
    buffer.add(new Float32Array(event.inputBuffer.getChannelData(0)));
  };
  input.connect(processor);
  // A script processor only runs while it reaches the output; it writes silence there.
  processor.connect(context.destination);
  source = input;
  node = processor;
}

export function stopPreRoll(): void {
  epoch += 1;
  for (const current of [node, source]) {
    try {
      current?.disconnect();
    } catch {
      // already disconnected
    }
  }
  if (workletPort) workletPort.onmessage = null;
  workletPort = null;
  node = null;
  source = null;
  closeOwnContext();
  buffer.clear();
}

function closeOwnContext(): void {
  const context = ownContext;
  ownContext = null;
  void context?.close().catch(() => undefined);
}

/** A wake line's audio: at most the buffer's 2.5 s at 16 kHz, 16-bit, in base64. */
const wakeAudioLimit = Math.ceil((preRollSeconds * transcriptionRate * 2) / 3) * 4;
const wakeBlockSamples = 1024;

/**
 * Starts the buffer afresh with the audio the wake helper heard up to the wake: 16 kHz 16-bit
 * little-endian samples in base64. Anything else leaves it empty.
 */
export function keepWakeAudio(payload: string): void {
  buffer.reset(transcriptionRate);
  const samples = wakeAudioSamples(payload);
  // In small blocks, so the capture's audio pushes it out a little at a time.
  for (let at = 0; at < samples.length; at += wakeBlockSamples) {
    buffer.add(samples.slice(at, at + wakeBlockSamples));
  }
}

function wakeAudioSamples(payload: string): Float32Array {
  const wellFormed =
    payload.length > 0 &&
    payload.length <= wakeAudioLimit &&
    payload.length % 4 === 0 &&
    /^[A-Za-z0-9+/]+={0,2}$/.test(payload);
  if (!wellFormed) return new Float32Array(0);
  const bytes = atob(payload);
  const out = new Float32Array(Math.floor(bytes.length / 2));
  for (let i = 0; i < out.length; i += 1) {
    const bits = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
    const value = bits >= 0x8000 ? bits - 0x10000 : bits;
    // The inverse of the scaling `take` applies; a positive sample half a step up, so that its
    // truncation gives the same sample back.
    out[i] = value < 0 ? value / 32768 : (value + 0.5) / 32767;
  }
  return out;
}

/** The newest `ms` of the buffer at 16 kHz as 16-bit samples; empty when nothing is buffered. */
export function takePreRoll(ms = 1800): Int16Array {
  return buffer.take(ms);
}

/** For tests and the benchmark: feed a block as the capture node would. */
export function addPreRollBlock(block: Float32Array): void {
  buffer.add(block);
}
