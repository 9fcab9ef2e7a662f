// A stand-in for the engine's audio context: enough of it to watch what the player schedules,
// and to end sources by hand.

export class FakeSource {
  buffer: FakeBuffer | null = null;
  startedAt: number | null = null;
  stopped = false;
  connected = false;
  onended: (() => void) | null = null;
  connect() {
    this.connected = true;
  }
  disconnect() {
    this.connected = false;
  }
  start(when = 0) {
    this.startedAt = when;
  }
  stop() {
    this.stopped = true;
  }
  /** The engine reports the end of a source that played out. */
  end() {
    this.onended?.();
  }
}

export class FakeBuffer {
  readonly data: Float32Array;
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = new Float32Array(length);
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData() {
    return this.data;
  }
}

export class FakeAnalyser {
  fftSize = 2048;
  get frequencyBinCount() {
    return this.fftSize / 2;
  }
  connect() {}
  disconnect() {}
  getByteTimeDomainData(bytes: Uint8Array) {
    bytes.fill(128);
  }
}

export class FakeAudioContext {
  currentTime = 0;
  state: "running" | "suspended" | "closed" = "running";
  readonly destination = {};
  readonly sources: FakeSource[] = [];
  resumed = 0;
  suspended = 0;
  async resume() {
    this.resumed += 1;
    this.state = "running";
  }
  async suspend() {
    this.suspended += 1;
    this.state = "suspended";
  }
  async close() {
    this.state = "closed";
  }
  createAnalyser() {
    return new FakeAnalyser();
  }
  createBuffer(channels: number, length: number, rate: number) {
    return new FakeBuffer(channels, length, rate);
  }
  createBufferSource() {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
  /** Sources started and not stopped, in start order. */
  live() {
    return this.sources.filter((source) => source.startedAt !== null && !source.stopped);
  }
}

/** 16-bit little-endian PCM of `samples` frames, every frame the same value. */
export function pcm(samples: number, value = 0): Uint8Array {
  const bytes = new Uint8Array(samples * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples; i += 1) view.setInt16(i * 2, value, true);
  return bytes;
}
