// Runs on the audio rendering thread: posts copies of the render blocks of the first channel to
// the page, which keeps the buffer, eight blocks (64 ms at 16 kHz) at a time: a message for every
// 128-sample block would wake the page over a hundred times a second for as long as the wake
// phrase is armed.
// Loaded as its own bundled module.

declare abstract class AudioWorkletProcessor {
  readonly port: MessagePort;
  abstract process(inputs: Float32Array[][]): boolean;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

const blocksPerMessage = 8;

class PreRollProcessor extends AudioWorkletProcessor {
  private held: Float32Array[] = [];
  private heldSamples = 0;

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (!channel || channel.length === 0) return true;
    this.held.push(channel.slice());
    this.heldSamples += channel.length;
    if (this.held.length >= blocksPerMessage) {
      const out = new Float32Array(this.heldSamples);
      let at = 0;
      for (const block of this.held) {
        out.set(block, at);
        at += block.length;
      }
      this.held = [];
      this.heldSamples = 0;
      this.port.postMessage(out, [out.buffer]);
    }
    return true;
  }
}

registerProcessor("pre-roll-processor", PreRollProcessor);

export {};
