import workletUrl from "./pcmCaptureWorklet.js?url";

// Microphone to 16 kHz 16-bit blocks: an audio worklet posting every 128-frame render quantum, or
// a script processor with 4096-frame buffers where worklets are unavailable. The worklet module is
// a file of the app rather than an object address built from text: the pages' content policy
// admits scripts only from the app itself, and widening it to object addresses is not worth it.

export const captureRate = 16_000;
export const scriptProcessorFrames = 4096;

/** Clamp to [-1, 1], scale by 32768 below zero and 32767 otherwise, truncate toward zero. */
export function floatsToPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const s = Math.max(-1, Math.min(1, samples[i]!));
    out[i] = Math.trunc(s < 0 ? s * 32768 : s * 32767);
  }
  return out;
}

export interface CaptureGraph {
  context: AudioContext;
  analyser: AnalyserNode;
  stop(): void;
}

export async function openLiveMicrophone(): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    audio: {
      channelCount: 1,
      sampleRate: captureRate,
      echoCancellation: true,
      noiseSuppression: true,
      autoGainControl: true,
    },
  });
}

export function streamIsLive(stream: MediaStream | null): stream is MediaStream {
  return !!stream && stream.getAudioTracks().some((track) => track.readyState !== "ended");
}

/** The capture context with its level analyser; blocks flow once `startStreaming` is called. */
export function createCaptureGraph(stream: MediaStream): CaptureGraph & {
  startStreaming(onBlock: (bytes: ArrayBuffer) => void): Promise<void>;
} {
  const context = new AudioContext({ sampleRate: captureRate });
  const source = context.createMediaStreamSource(stream);
  const analyser = context.createAnalyser();
  analyser.fftSize = 512;
  analyser.smoothingTimeConstant = 0.6;
  source.connect(analyser);
  let node: AudioNode | null = null;
  return {
    context,
    analyser,
    async startStreaming(onBlock) {
      try {
        await context.audioWorklet.addModule(workletUrl);
        const worklet = new AudioWorkletNode(context, "pcm-capture-processor");
        worklet.port.onmessage = (event: MessageEvent<ArrayBuffer>) => onBlock(event.data);
        node = worklet;
      } catch (error) {
        console.warn("[live] worklet failed, using ScriptProcessor:", error);
        const processor = context.createScriptProcessor(scriptProcessorFrames, 1, 1);
        processor.onaudioprocess = (event) => {
          onBlock(floatsToPcm16(event.inputBuffer.getChannelData(0)).buffer as ArrayBuffer);
        };
        node = processor;
      }
      source.connect(node);
      node.connect(context.destination);
    },
    stop() {
      try {
        node?.disconnect();
        source.disconnect();
      } catch {
        // Already disconnected.
      }
      void context.close().catch(() => undefined);
    },
  };
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}
