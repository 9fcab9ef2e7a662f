import { emitLevel, startLevelMeter } from "./levels";
import { repairMp4 } from "./mp4Repair";
import { RestingContext } from "./restingContext";

// The shared microphone of a window: opened once and kept open so a recording starts without
// the permission and device start-up delay.

export const unavailableMessage = "Microphone unavailable";
export const analyserFftSize = 512;
// WebKitGTK opens the device at a sample rate of 0 (and records nothing) unless a rate is asked.
/**
 * WebKitGTK's MP4 recorder writes its audio in fragments of about 0.9 s and now and then drops
 * the fragment still open when it stops, so a recording shorter than one fragment can come out
 * without any audio. A recording runs at least this long, its first fragment then whole.
 */
export const shortestRecordingMs = 1200;
export const microphoneConstraints: MediaStreamConstraints = { audio: { sampleRate: 48000 } };

interface Microphone {
  stream: MediaStream;
  /** The recorder's own capture of the same device, kept open beside the analysed stream. */
  recordStream: MediaStream | null;
  context: AudioContext;
  /** Suspends the context while no recording listens. */
  rest: RestingContext;
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
}

let microphone: Microphone | null = null;
let opening: Promise<void> | null = null;
const closeHooks = new Set<() => void>();

/** Run before the microphone closes (the pre-roll stops itself through this). */
export function onMicrophoneClose(hook: () => void): () => void {
  closeHooks.add(hook);
  return () => closeHooks.delete(hook);
}

export function microphoneReady(): boolean {
  return (
    microphone !== null &&
    microphone.stream.getAudioTracks().some((track) => track.readyState === "live")
  );
}

export function microphoneStream(): MediaStream | null {
  return microphone?.stream ?? null;
}

export function microphoneContext(): AudioContext | null {
  return microphone?.context ?? null;
}

export function microphoneAnalyser(): AnalyserNode | null {
  return microphone?.analyser ?? null;
}

/**
 * Keeps the open microphone's audio context running until the returned function is called (it
 * rests otherwise). The release belongs to that microphone: after a reopen it changes nothing.
 */
function holdMicrophoneContext(): () => void {
  const rest = microphone?.rest;
  if (!rest) return () => undefined;
  void rest.hold();
  let held = true;
  return () => {
    if (held) rest.release();
    held = false;
  };
}

export function openMicrophone(): Promise<void> {
  if (microphoneReady()) return Promise.resolve();
  if (opening) return opening;
  opening = openNow().finally(() => {
    opening = null;
  });
  return opening;
}

async function openNow(): Promise<void> {
  closeMicrophone();
  const stream = await navigator.mediaDevices.getUserMedia(microphoneConstraints);
  let context: AudioContext;
  try {
    context = new AudioContext();
  } catch (error) {
    stream.getTracks().forEach((track) => track.stop());
    throw error;
  }
  const source = context.createMediaStreamSource(stream);
  const analyser = context.createAnalyser();
  analyser.fftSize = analyserFftSize;
  source.connect(analyser);
  // WebKitGTK writes a broken file when the recorded stream also feeds the analyser, and a
  // recorder over a clone of that track can take seconds to stop; a second capture of the same
  // device records cleanly and stops at once. Without one, recordings fall back to clones.
  const recordStream = await navigator.mediaDevices
    .getUserMedia(microphoneConstraints)
    .catch(() => null);
  microphone = {
    stream,
    recordStream,
    context,
    rest: new RestingContext(context),
    source,
    analyser,
  };
  for (const track of [...stream.getAudioTracks(), ...(recordStream?.getAudioTracks() ?? [])]) {
    track.addEventListener("ended", () => {
      if (microphone?.stream === stream) closeMicrophone();
    });
  }
}

/**
 * Opens the microphone now, and again whenever the devices change while it is not open: a
 * microphone plugged in after start-up (or after the first one went away) is the one used.
 * Failures stay silent here; a recording reports its own. Returns the unsubscribe.
 */
export function keepMicrophoneOpen(): () => void {
  const devices = navigator.mediaDevices;
  const open = () => {
    if (!microphoneReady()) void openMicrophone().catch(() => undefined);
  };
  open();
  devices?.addEventListener?.("devicechange", open);
  return () => devices?.removeEventListener?.("devicechange", open);
}

export function closeMicrophone(): void {
  for (const hook of closeHooks) hook();
  const current = microphone;
  microphone = null;
  if (!current) return;
  current.stream.getTracks().forEach((track) => track.stop());
  current.recordStream?.getTracks().forEach((track) => track.stop());
  current.rest.forget();
  try {
    current.source.disconnect();
  } catch {
    // already disconnected
  }
  void current.context.close().catch(() => undefined);
}

interface Recording {
  recorder: MediaRecorder;
  pieces: Blob[];
  /** A clone made for this recording alone, stopped with it. */
  clone: MediaStream | null;
  stopMeter: () => void;
  /** The analyser behind the meter needs the context running. */
  releaseContext: () => void;
  startedAt: number;
}

let recording: Recording | null = null;

export function isRecording(): boolean {
  return recording?.recorder.state === "recording";
}

export async function startRecorder(): Promise<void> {
  if (isRecording()) return;
  if (!microphoneReady()) await openMicrophone();
  const current = microphone;
  if (!current) throw new Error(unavailableMessage);
  const clone = current.recordStream
    ? null
    : new MediaStream(current.stream.getAudioTracks().map((track) => track.clone()));
  const recorder = new MediaRecorder(current.recordStream ?? clone!);
  const pieces: Blob[] = [];
  recorder.addEventListener("dataavailable", (event) => {
    if (event.data.size > 0) pieces.push(event.data);
  });
  recorder.start();
  recording = {
    recorder,
    pieces,
    clone,
    releaseContext: holdMicrophoneContext(),
    stopMeter: startLevelMeter(current.analyser),
    startedAt: Date.now(),
  };
}

/** An MP4 recording with its container mended (see mp4Repair); anything else as it is. */
async function mendRecording(blob: Blob): Promise<Blob> {
  if (!/mp4/i.test(blob.type)) return blob;
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const mended = repairMp4(bytes);
    return mended === bytes ? blob : new Blob([mended], { type: blob.type });
  } catch {
    return blob;
  }
}

/** The recorded audio as one blob; empty when nothing was recording. The microphone stays open. */
export function stopRecorder(): Promise<Blob> {
  const current = recording;
  recording = null;
  current?.stopMeter();
  current?.releaseContext();
  emitLevel(0);
  if (!current || current.recorder.state === "inactive") {
    current?.clone?.getTracks().forEach((track) => track.stop());
    return Promise.resolve(new Blob([], { type: "audio/webm" }));
  }
  const { recorder, pieces, clone, startedAt } = current;
  return new Promise<Blob>((resolve) => {
    const finish = () => {
      clone?.getTracks().forEach((track) => track.stop());
      resolve(mendRecording(new Blob(pieces, { type: recorder.mimeType || "audio/webm" })));
    };
    recorder.addEventListener("stop", finish, { once: true });
    // A recorder that fails while stopping still gives what it had.
    recorder.addEventListener("error", finish, { once: true });
    const stop = () => {
      try {
        recorder.stop();
      } catch {
        finish();
      }
    };
    const rest = shortestRecordingMs - (Date.now() - startedAt);
    if (rest > 0) setTimeout(stop, rest);
    else stop();
  });
}
