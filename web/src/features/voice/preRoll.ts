import {
  listenToMicrophone,
  microphoneReady,
  onMicrophoneClose,
  openMicrophone,
  unavailableMessage,
} from "./microphone";
import { PreRollBuffer, transcriptionRate } from "./preRollBuffer";

// Keeps the last 2.5 s of microphone audio so a conversation started by the wake phrase can hear
// what was said just before it.
//
// It listens for as long as the wake phrase is armed, so it runs on an audio context of its own
// at the rate the audio is sent at: a context renders for as long as it runs, and at 16 kHz it
// does a third of the work of the microphone's 48 kHz one, with nothing left to resample.

export const processorName = "pre-roll-processor";
export const scriptProcessorFrames = 2048;

const buffer = new PreRollBuffer();
let node: AudioNode | null = null;
let source: MediaStreamAudioSourceNode | null = null;
let workletPort: MessagePort | null = null;
let ownContext: AudioContext | null = null;
/** Lets the microphone's listening capture close again. */
let releaseListener: (() => void) | null = null;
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
  if (node) return;
  releaseListener?.();
  const listener = listenToMicrophone();
  releaseListener = listener.release;
  const stream = await listener.stream;
  if (mine !== epoch || node) return;
  if (!stream) {
    releaseListener();
    releaseListener = null;
    throw new Error(unavailableMessage);
  }
  closeOwnContext();
  const context = new AudioContext({ sampleRate: transcriptionRate });
  ownContext = context;
  buffer.reset(context.sampleRate);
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
  releaseListener?.();
  releaseListener = null;
  buffer.clear();
}

function closeOwnContext(): void {
  const context = ownContext;
  ownContext = null;
  void context?.close().catch(() => undefined);
}

/** The newest `ms` of the buffer at 16 kHz as 16-bit samples; empty when nothing is buffered. */
export function takePreRoll(ms = 1800): Int16Array {
  return buffer.take(ms);
}

/** For tests and the benchmark: feed a block as the capture node would. */
export function addPreRollBlock(block: Float32Array): void {
  buffer.add(block);
}
