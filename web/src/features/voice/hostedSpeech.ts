import { appEvents, emitAppEvent } from "../../foundation/events";
import { synthesizeSpeech } from "../backend";
import { emitLevel, startLevelMeter } from "./levels";
import { ContextOnDemand } from "./contextOnDemand";
import { splitSpeechPieces } from "./speechPieces";

// Speaks an answer with the backend's voice, one sentence piece at a time: playback starts as
// soon as the first piece is synthesised, and the next piece is synthesised while one plays.

export const speechSampleRate = 24000;
export const firstStartDelaySeconds = 0.08;
export const playerFftSize = 512;
/** How long the audio output may take to start before the answer goes to the system voice. */
export const outputStartBoundMs = 3000;
/** Past the scheduled end of the last piece, how long the sources may take to report ending. */
export const playbackGraceMs = 2000;
export const outputUnavailableMessage = "The audio output did not start";

export type SpeechBytes = ArrayBuffer | Uint8Array;
export type SynthesizeSpeech = (text: string, voice: string) => Promise<SpeechBytes>;

let synthesize: SynthesizeSpeech = synthesizeSpeech;
let makeContext: () => AudioContext = () => new AudioContext({ sampleRate: speechSampleRate });

export function useSpeechSynthesis(next: SynthesizeSpeech): void {
  synthesize = next;
}

/** Tests and the benchmark hand in their own audio context. */
export function usePlayerContextFactory(next: () => AudioContext): void {
  makeContext = next;
  output = new ContextOnDemand(() => makeContext());
  player = null;
}

interface Player {
  context: AudioContext;
  analyser: AnalyserNode;
}

/** Open while an answer plays, and closed a moment after the last one ended. */
let output = new ContextOnDemand(() => makeContext());
let player: Player | null = null;
/** Whether the playback under way holds the output running. */
let outputHeld = false;
/** Owned by what plays: a newer playback or a stop turns every step of an older one into nothing. */
let generation = 0;
/** Taken by every call when it is made, and moved on by every stop: only the newest call plays. */
let newestTicket = 0;
let sources: AudioBufferSourceNode[] = [];
let resolvePending: (() => void) | null = null;
let stopMeter: (() => void) | null = null;
/** Told the index of each piece as it is handed to the audio context; the benchmark listens. */
let onScheduled: ((piece: number) => void) | null = null;

export function onPieceScheduled(listener: ((piece: number) => void) | null): void {
  onScheduled = listener;
}

export function playbackGeneration(): number {
  return generation;
}

/** The player of the open output context, which this playback now holds. */
function holdPlayer(): Player {
  const context = output.hold();
  outputHeld = true;
  if (player?.context === context) return player;
  const analyser = context.createAnalyser();
  analyser.fftSize = playerFftSize;
  analyser.connect(context.destination);
  player = { context, analyser };
  return player;
}

function releaseOutput(): void {
  if (!outputHeld) return;
  outputHeld = false;
  output.release();
}

/** 16-bit signed little-endian mono PCM at 24 kHz into a buffer of at least one frame. */
export function decodePcm16(context: BaseAudioContext, bytes: SpeechBytes): AudioBuffer {
  const view =
    bytes instanceof Uint8Array
      ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
      : new DataView(bytes);
  const count = Math.floor(view.byteLength / 2);
  const buffer = context.createBuffer(1, Math.max(1, count), speechSampleRate);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < count; i += 1) channel[i] = view.getInt16(i * 2, true) / 32768;
  return buffer;
}

/** Stops and disconnects every scheduled source, their end handlers removed first. */
function dropSources(): void {
  for (const source of sources) {
    source.onended = null;
    try {
      source.stop();
    } catch {
      // never started or already stopped
    }
    try {
      source.disconnect();
    } catch {
      // already disconnected
    }
  }
  sources = [];
}

function stopPlayback(): void {
  stopMeter?.();
  stopMeter = null;
  dropSources();
  releaseOutput();
  const resolve = resolvePending;
  resolvePending = null;
  resolve?.();
}

export function stopHostedSpeech(): void {
  newestTicket += 1;
  generation += 1;
  stopPlayback();
  emitLevel(0);
}

export async function speakHosted(text: string, voice: string): Promise<void> {
  const trimmed = text.trim();
  if (trimmed === "") return;
  const pieces = splitSpeechPieces(trimmed);
  if (pieces.length === 0) return;
  // The ticket is taken now, not when the audio is back: of two answers whose first pieces
  // return in either order, the one asked for last is heard.
  newestTicket += 1;
  const ticket = newestTicket;
  // Whatever plays keeps playing until this answer has its first audio; a failure here reaches
  // the caller, who may fall back to the system voice.
  const first = await synthesize(pieces[0] ?? "", voice);
  // A stop said while the first piece was being made, or a newer answer asked for meanwhile,
  // wins: this answer is not spoken at all.
  if (ticket !== newestTicket) return;
  stopPlayback();
  generation += 1;
  const mine = generation;
  const { context, analyser } = holdPlayer();
  const started = await startOutput(context);
  // A stop or a newer answer meanwhile let go of the output already.
  if (generation !== mine) return;
  // An output that never starts would keep the answer "speaking" for good: the caller falls
  // back to the system voice instead.
  if (!started) {
    releaseOutput();
    throw new Error(outputUnavailableMessage);
  }
  return new Promise<void>((resolve) => {
    resolvePending = resolve;
    stopMeter = startLevelMeter(analyser, () => generation === mine);
    void schedule(mine, pieces, first, voice, context, analyser);
  });
}

/** Resumes a suspended context; false when it is still not running after the bound. */
async function startOutput(context: AudioContext): Promise<boolean> {
  if (context.state === "running") return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, outputStartBoundMs);
  });
  try {
    await Promise.race([context.resume().catch(() => undefined), bound]);
  } finally {
    clearTimeout(timer);
  }
  // Read afresh: resuming changed it.
  return (context.state as AudioContextState) === "running";
}

async function schedule(
  mine: number,
  pieces: string[],
  first: SpeechBytes,
  voice: string,
  context: AudioContext,
  analyser: AnalyserNode,
): Promise<void> {
  let finished = false;
  let ended = false;
  let watchdog: ReturnType<typeof setTimeout> | undefined;
  const endCheck = () => {
    if (ended || generation !== mine || !finished || sources.length > 0) return;
    ended = true;
    clearTimeout(watchdog);
    stopMeter?.();
    stopMeter = null;
    sources = [];
    releaseOutput();
    emitLevel(0);
    void emitAppEvent(appEvents.ttsDone).catch(() => undefined);
    const resolve = resolvePending;
    resolvePending = null;
    resolve?.();
  };
  let at = context.currentTime + firstStartDelaySeconds;
  // Once the last piece is scheduled: sources that never report their end (an output that
  // stalled or went away) end the answer all the same, a little after they should have.
  const watch = () => {
    const left = Math.max(0, at - context.currentTime);
    watchdog = setTimeout(
      () => {
        if (ended || generation !== mine) return;
        console.warn("[tts] playback did not end in time; ending it");
        dropSources();
        endCheck();
      },
      left * 1000 + playbackGraceMs,
    );
  };
  let pending: Promise<SpeechBytes> = Promise.resolve(first);
  for (let index = 0; index < pieces.length; index += 1) {
    let bytes: SpeechBytes;
    try {
      bytes = await pending;
    } catch (error) {
      console.warn("[tts] chunk synth failed mid-answer:", error);
      finished = true;
      watch();
      endCheck();
      return;
    }
    if (generation !== mine) return;
    const next = pieces[index + 1];
    if (next === undefined) finished = true;
    else {
      pending = synthesize(next, voice);
      // Rejections are read when this piece's turn comes; keep them from counting as unhandled.
      pending.catch(() => undefined);
    }
    const buffer = decodePcm16(context, bytes);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(analyser);
    source.onended = () => {
      sources = sources.filter((item) => item !== source);
      try {
        source.disconnect();
      } catch {
        // already disconnected
      }
      endCheck();
    };
    const start = Math.max(context.currentTime, at);
    sources.push(source);
    source.start(start);
    onScheduled?.(index);
    at = start + buffer.duration;
    if (finished) watch();
  }
}
