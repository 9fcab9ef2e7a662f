// The last moments of microphone audio, kept as the blocks they arrived in.

export const preRollSeconds = 2.5;
export const assumedSampleRate = 48000;
export const transcriptionRate = 16000;

export class PreRollBuffer {
  private blocks: Float32Array[] = [];
  private total = 0;

  constructor(public sampleRate = assumedSampleRate) {}

  get capacity(): number {
    return Math.ceil(preRollSeconds * this.sampleRate);
  }

  get length(): number {
    return this.total;
  }

  reset(sampleRate = this.sampleRate): void {
    this.sampleRate = sampleRate;
    this.clear();
  }

  clear(): void {
    this.blocks = [];
    this.total = 0;
  }

  /** Appends a block, dropping whole old blocks while more than the capacity is held. */
  add(block: Float32Array): void {
    this.blocks.push(block);
    this.total += block.length;
    while (this.total > this.capacity && this.blocks.length > 1) {
      const oldest = this.blocks.shift();
      this.total -= oldest?.length ?? 0;
    }
  }

  /** The newest `ms` of audio at the buffer's own rate, oldest sample first. */
  newest(ms: number): Float32Array {
    const n = Math.min(this.total, Math.ceil((ms / 1000) * this.sampleRate));
    const out = new Float32Array(Math.max(0, n));
    let end = n;
    for (let index = this.blocks.length - 1; index >= 0 && end > 0; index -= 1) {
      const block = this.blocks[index];
      if (!block) continue;
      const count = Math.min(block.length, end);
      out.set(block.subarray(block.length - count), end - count);
      end -= count;
    }
    return out;
  }

  take(ms = 1800): Int16Array {
    if (this.total === 0) return new Int16Array(0);
    return toPcm16(resampleLinear(this.newest(ms), this.sampleRate, transcriptionRate));
  }
}

export function resampleLinear(samples: Float32Array, from: number, to: number): Float32Array {
  const n = samples.length;
  if (n === 0) return new Float32Array(0);
  const ratio = from / to;
  const out = new Float32Array(Math.floor(n / ratio));
  for (let i = 0; i < out.length; i += 1) {
    const position = i * ratio;
    const k = Math.floor(position);
    const next = Math.min(n - 1, k + 1);
    const fraction = position - k;
    const a = samples[k] ?? 0;
    const b = samples[next] ?? 0;
    out[i] = a + (b - a) * fraction;
  }
  return out;
}

export function toPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const value = Math.max(-1, Math.min(1, samples[i] ?? 0));
    out[i] = Math.trunc(value < 0 ? value * 32768 : value * 32767);
  }
  return out;
}
