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
  /** The recorder's capture, kept open. */
  stream: MediaStream;
  /** The level meter's context; it runs only while a recording listens. */
  context: AudioContext;
  rest: RestingContext;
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
    stopTracks(stream);
    throw error;
  }
  const analyser = context.createAnalyser();
  analyser.fftSize = analyserFftSize;
  microphone = { stream, context, rest: new RestingContext(context), analyser };
  for (const track of stream.getAudioTracks()) {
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
  const current = microphone;
  // Only what listened to an open microphone stops: the wake's audio, kept before the first
  // open, stays.
  if (current) for (const hook of closeHooks) hook();
  stopListening();
  microphone = null;
  if (!current) return;
  stopTracks(current.stream);
  current.rest.forget();
  void current.context.close().catch(() => undefined);
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

// The level meter and the pre-roll listen to a second capture of the device: WebKitGTK writes a
// broken file when the recorded stream also feeds an audio graph, and a recorder over a clone of
// the track can take seconds to stop. Every open capture keeps the web process working, so the
// second one is open only while something listens; the recorder's own stays open.
interface Listening {
  owner: Microphone;
  /** The capture feeding the meter's analyser; null when the device refused a second one. */
  stream: Promise<MediaStream | null>;
  source: MediaStreamAudioSourceNode | null;
  users: number;
}

let listening: Listening | null = null;

export interface MicrophoneListener {
  stream: Promise<MediaStream | null>;
  release: () => void;
}

/** The listening capture of the open microphone, held until released. */
export function listenToMicrophone(): MicrophoneListener {
  const owner = microphone;
  if (!owner) return { stream: Promise.resolve(null), release: () => undefined };
  if (listening?.owner !== owner) {
    stopListening();
    const entry: Listening = { owner, stream: Promise.resolve(null), source: null, users: 0 };
    entry.stream = navigator.mediaDevices
      .getUserMedia(microphoneConstraints)
      .then((stream) => {
        if (listening !== entry) {
          stopTracks(stream);
          return null;
        }
        entry.source = owner.context.createMediaStreamSource(stream);
        entry.source.connect(owner.analyser);
        return stream;
      })
      .catch(() => {
        // The next listener asks again.
        if (listening === entry) listening = null;
        return null;
      });
    listening = entry;
  }
  const entry = listening;
  entry.users += 1;
  let held = true;
  return {
    stream: entry.stream,
    release: () => {
      if (!held) return;
      held = false;
      entry.users -= 1;
      if (entry.users === 0 && listening === entry) stopListening();
    },
  };
}

function stopListening(): void {
  const entry = listening;
  listening = null;
  if (!entry) return;
  void entry.stream.then((stream) => {
    stopTracks(stream);
    try {
      entry.source?.disconnect();
    } catch {
      // already disconnected
    }
  });
}

interface Recording {
  recorder: MediaRecorder;
  pieces: Blob[];
  stopMeter: () => void;
  /** The analyser behind the meter needs the context running and the listening capture. */
  releaseContext: () => void;
  releaseListener: () => void;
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
  const recorder = new MediaRecorder(current.stream);
  const pieces: Blob[] = [];
  recorder.addEventListener("dataavailable", (event) => {
    if (event.data.size > 0) pieces.push(event.data);
  });
  recorder.start();
  // The meter reads silence until the listening capture has opened.
  recording = {
    recorder,
    pieces,
    releaseContext: holdMicrophoneContext(),
    releaseListener: listenToMicrophone().release,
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
  current?.releaseListener();
  emitLevel(0);
  if (!current || current.recorder.state === "inactive") {
    return Promise.resolve(new Blob([], { type: "audio/webm" }));
  }
  const { recorder, pieces, startedAt } = current;
  return new Promise<Blob>((resolve) => {
    const finish = () => {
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
