import { base64ToBytes } from "../../foundation/base64";

// Model audio: 24 kHz 16-bit mono pieces played back to back on the audio clock. Playing starts
// once three pieces wait (a cushion against network jitter); a reply shorter than that is started
// when its turn completes (`flush`), so every reply is heard.

export const playbackRate = 24_000;
export const cushionBlocks = 3;
export const restartLeadSeconds = 0.02;
export const refillLookAheadMs = 50;

export interface PlayerSource {
  buffer: unknown;
  onended: (() => void) | null;
  connect(node: unknown): void;
  disconnect(): void;
  start(when: number): void;
  stop(): void;
}

/** The part of an AudioContext the player uses. */
export interface PlayerContext {
  readonly currentTime: number;
  createBuffer(
    channels: number,
    length: number,
    rate: number,
  ): {
    getChannelData(channel: number): Float32Array;
    readonly duration: number;
  };
  createBufferSource(): PlayerSource;
}

export interface PlayerTimers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

/** Signed 16-bit little-endian samples as floats in [-1, 1). */
export function pcm16ToFloats(bytes: Uint8Array): Float32Array {
  const count = Math.floor(bytes.length / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 2);
  const out = new Float32Array(count);
  for (let i = 0; i < count; i += 1) out[i] = view.getInt16(i * 2, true) / 32768;
  return out;
}

export class LivePlayer {
  private queue: Float32Array[] = [];
  private active: PlayerSource[] = [];
  private nextTime = 0;
  private refill: unknown = null;
  playing = false;

  constructor(
    private readonly context: () => PlayerContext,
    private readonly output: () => unknown,
    private readonly timers: PlayerTimers,
    /** Called when the last piece has played and nothing waits. */
    private readonly onDrained: () => void,
  ) {}

  enqueue(base64: string): void {
    const samples = pcm16ToFloats(base64ToBytes(base64));
    if (samples.length === 0) return;
    this.queue.push(samples);
    if (!this.playing && this.queue.length >= cushionBlocks) this.schedule();
  }

  /** Plays whatever waits, cushion or not (end of a reply). */
  flush(): void {
    if (!this.playing && this.queue.length > 0) this.schedule();
  }

  get waiting(): number {
    return this.queue.length;
  }

  private schedule(): void {
    this.clearRefill();
    if (this.queue.length === 0) {
      if (this.active.length === 0) this.playing = false;
      return;
    }
    const context = this.context();
    this.playing = true;
    if (this.nextTime < context.currentTime)
      this.nextTime = context.currentTime + restartLeadSeconds;
    for (const samples of this.queue.splice(0)) {
      const buffer = context.createBuffer(1, samples.length, playbackRate);
      buffer.getChannelData(0).set(samples);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(this.output());
      source.onended = () => this.ended(source);
      source.start(this.nextTime);
      this.active.push(source);
      this.nextTime += buffer.duration;
    }
    const untilRunOut = (this.nextTime - context.currentTime) * 1000 - refillLookAheadMs;
    this.refill = this.timers.set(
      () => {
        this.refill = null;
        if (this.queue.length > 0) this.schedule();
      },
      Math.max(0, untilRunOut),
    );
  }

  private ended(source: PlayerSource): void {
    this.active = this.active.filter((item) => item !== source);
    if (this.active.length > 0) return;
    // A piece that came in after the last pass plays right away rather than waiting.
    if (this.queue.length > 0) {
      this.schedule();
      return;
    }
    this.playing = false;
    this.clearRefill();
    this.onDrained();
  }

  stop(): void {
    this.queue = [];
    for (const source of this.active) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Already stopped.
      }
      source.disconnect();
    }
    this.active = [];
    this.playing = false;
    this.nextTime = 0;
    this.clearRefill();
  }

  /** Milliseconds of scheduled audio still to play. */
  remainingMs(contextExists: boolean): number {
    if (!contextExists || this.active.length === 0) return 0;
    return Math.max(0, (this.nextTime - this.context().currentTime) * 1000);
  }

  private clearRefill(): void {
    if (this.refill !== null) this.timers.clear(this.refill);
    this.refill = null;
  }
}

/** Level of 256 byte magnitudes: min(1, 2 * sqrt(mean((v / 255)^2))). */
export function levelFromMagnitudes(values: Uint8Array): number {
  if (values.length === 0) return 0;
  let sum = 0;
  for (const value of values) sum += (value / 255) ** 2;
  return Math.min(1, 2 * Math.sqrt(sum / values.length));
}
