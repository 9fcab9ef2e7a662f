import {
  microphoneContext,
  microphoneReady,
  microphoneStream,
  onMicrophoneClose,
  openMicrophone,
} from "./microphone";
import { PreRollBuffer } from "./preRollBuffer";

// Keeps the last 2.5 s of microphone audio so a conversation started by the wake phrase can hear
// what was said just before it.

export const processorName = "pre-roll-processor";
export const scriptProcessorFrames = 2048;

const buffer = new PreRollBuffer();
let node: AudioNode | null = null;
let source: MediaStreamAudioSourceNode | null = null;
let workletPort: MessagePort | null = null;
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
  if (!microphoneReady()) await openMicrophone();
  const stream = microphoneStream();
  const context = microphoneContext();
  if (!stream || !context || node) return;
  buffer.reset(context.sampleRate);
  const input = context.createMediaStreamSource(stream);
  if (context.audioWorklet) {
    try {
      await context.audioWorklet.addModule(await workletAddress());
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
  buffer.clear();
}

/** The newest `ms` of the buffer at 16 kHz as 16-bit samples; empty when nothing is buffered. */
export function takePreRoll(ms = 1800): Int16Array {
  return buffer.take(ms);
}

/** For tests and the benchmark: feed a block as the capture node would. */
export function addPreRollBlock(block: Float32Array): void {
  buffer.add(block);
}
