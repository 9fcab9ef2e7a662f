// Capture worklet of the live conversation: each 128-frame render quantum of the microphone as
// 16-bit samples, posted to the page. Shipped as its own file of the app, because the pages'
// content policy lets scripts, worklets included, load only from the app itself.
class PcmCaptureProcessor extends AudioWorkletProcessor {
  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (!channel || channel.length === 0) return true;
    const out = new Int16Array(channel.length);
    for (let i = 0; i < channel.length; i++) {
      const s = Math.max(-1, Math.min(1, channel[i]));
      out[i] = Math.trunc(s < 0 ? s * 32768 : s * 32767);
    }
    this.port.postMessage(out.buffer, [out.buffer]);
    return true;
  }
}
registerProcessor("pcm-capture-processor", PcmCaptureProcessor);
