import { emitLevel, startLevelMeter } from "./levels";
import { repairMp4 } from "./mp4Repair";

// The shared microphone of a window: opened once and kept open so a recording starts without
// the permission and device start-up delay.

export const unavailableMessage = "Microphone unavailable";
export const analyserFftSize = 512;
/**
 * WebKitGTK's MP4 recorder writes its audio in fragments of about 0.98 s and, in about half of
 * its recordings, drops the fragment still open when it stops: up to a second of the end of what
 * was said (and all of a recording shorter than one fragment). So a recording runs on for this
 * long after the user stopped it: the fragment open at that moment is then complete, and what
 * the recorder may drop was said afterwards. Handing the data over in time slices does not tell
 * when a fragment is complete: under load the recorder hands over a fragment in pieces, late.
 */
export const stopTailMs = 1200;
// WebKitGTK opens the device at a sample rate of 0 (and records nothing) unless a rate is asked.
export const microphoneConstraints: MediaStreamConstraints = { audio: { sampleRate: 48000 } };

interface Microphone {
  /** The recorder's capture. */
  stream: MediaStream;
  /**
   * What the level meter and the pre-roll listen to: a clone of the recorder's track, as
   * WebKitGTK writes a broken file when the recorded track itself also feeds an audio graph. A
   * clone shares the device's capture, where a second capture would cost the web process its
   * own stream of audio all the while the microphone is open.
   */
  listening: MediaStream;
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
  const listening = new MediaStream(stream.getAudioTracks().map((track) => track.clone()));
  microphone = { stream, listening };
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
  microphone = null;
  if (!current) return;
  stopTracks(current.stream);
  stopTracks(current.listening);
}

function stopTracks(stream: MediaStream): void {
  stream.getTracks().forEach((track) => track.stop());
}

/** What listens to the open microphone without recording it; null while it is closed. */
export function listeningStream(): MediaStream | null {
  return microphone?.listening ?? null;
}

/**
 * The level meter's graph over the listening clone: made for one recording and closed after
 * it. WebKitGTK keeps every block of captured audio that reaches a context while the context is
 * suspended (and frees it only when the context closes), so it is never left suspended.
 */
function meterOn(stream: MediaStream): () => void {
  let context: AudioContext | null = null;
  try {
    const made = new AudioContext();
    context = made;
    const analyser = made.createAnalyser();
    analyser.fftSize = analyserFftSize;
    made.createMediaStreamSource(stream).connect(analyser);
    const stopMeter = startLevelMeter(analyser);
    return () => {
      stopMeter();
      void made.close().catch(() => undefined);
    };
  } catch {
    // The recording goes on without a meter.
    void context?.close().catch(() => undefined);
    return () => undefined;
  }
}

interface Recording {
  recorder: MediaRecorder;
  pieces: Blob[];
  stopMeter: () => void;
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
  recording = { recorder, pieces, stopMeter: meterOn(current.listening) };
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
  emitLevel(0);
  if (!current || current.recorder.state === "inactive") {
    return Promise.resolve(new Blob([], { type: "audio/webm" }));
  }
  const { recorder, pieces } = current;
  return new Promise<Blob>((resolve) => {
    const finish = () => {
      resolve(mendRecording(new Blob(pieces, { type: recorder.mimeType || "audio/webm" })));
    };
    recorder.addEventListener("stop", finish, { once: true });
    // A recorder that fails while stopping still gives what it had.
    recorder.addEventListener("error", finish, { once: true });
    setTimeout(() => {
      try {
        recorder.stop();
      } catch {
        finish();
      }
    }, stopTailMs);
  });
}
