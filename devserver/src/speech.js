// Speech for the stand-ins: espeak-ng says the text, and its 22,050 Hz WAV is
// resampled to the 24 kHz, 16-bit, mono PCM that the hosted services send.
import { spawn } from "node:child_process";

export const OUTPUT_RATE = 24000;
const MAX_TEXT = 2000;
const TIMEOUT_MS = 20000;

/** The PCM samples of a WAV file: {rate, channels, samples (Int16Array)}. */
export function readWav(buffer) {
  if (
    buffer.length < 12 ||
    buffer.toString("ascii", 0, 4) !== "RIFF" ||
    buffer.toString("ascii", 8, 12) !== "WAVE"
  ) {
    throw new Error("espeak-ng did not write a WAV file");
  }
  let offset = 12;
  let format = null;
  while (offset + 8 <= buffer.length) {
    const id = buffer.toString("ascii", offset, offset + 4);
    let size = buffer.readUInt32LE(offset + 4);
    const start = offset + 8;
    if (id === "fmt ") {
      format = {
        channels: buffer.readUInt16LE(start + 2),
        rate: buffer.readUInt32LE(start + 4),
        bits: buffer.readUInt16LE(start + 14),
      };
    } else if (id === "data") {
      if (!format || format.bits !== 16) throw new Error("unexpected WAV format");
      // Written to a pipe, the sizes are placeholders: the data runs to the end.
      if (start + size > buffer.length) size = buffer.length - start;
      const usable = size - (size % 2);
      const samples = new Int16Array(usable / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = buffer.readInt16LE(start + i * 2);
      return { rate: format.rate, channels: format.channels, samples };
    }
    offset = start + size + (size % 2);
  }
  throw new Error("WAV file without data");
}

/** Linear resampling of mono 16-bit samples. */
export function resample(samples, fromRate, toRate) {
  if (fromRate === toRate) return samples;
  const length = Math.max(1, Math.round((samples.length * toRate) / fromRate));
  const out = new Int16Array(length);
  const step = fromRate / toRate;
  for (let i = 0; i < length; i++) {
    const position = i * step;
    const index = Math.floor(position);
    const fraction = position - index;
    const a = samples[Math.min(index, samples.length - 1)] ?? 0;
    const b = samples[Math.min(index + 1, samples.length - 1)] ?? 0;
    out[i] = Math.round(a + (b - a) * fraction);
  }
  return out;
}

function mono(samples, channels) {
  if (channels === 1) return samples;
  const out = new Int16Array(Math.floor(samples.length / channels));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += samples[i * channels + c];
    out[i] = Math.round(sum / channels);
  }
  return out;
}

function runEspeak(text, voice) {
  return new Promise((resolve, reject) => {
    // The text goes in on standard input, never on the command line.
    const args = ["--stdout", "--stdin", "-s", "175"];
    if (voice && /^[A-Za-z0-9_+-]{1,32}$/.test(voice) && /^[a-z]{2,3}(-[a-z]+)?$/.test(voice))
      args.push("-v", voice);
    const child = spawn("espeak-ng", args, { stdio: ["pipe", "pipe", "pipe"] });
    const out = [];
    const err = [];
    const timer = setTimeout(() => child.kill("SIGKILL"), TIMEOUT_MS);
    child.stdout.on("data", (chunk) => out.push(chunk));
    child.stderr.on("data", (chunk) => err.push(chunk));
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("close", (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(Buffer.concat(out));
      else reject(new Error(`espeak-ng failed (${code}): ${Buffer.concat(err).toString().trim()}`));
    });
    child.stdin.on("error", () => {});
    child.stdin.end(text);
  });
}

/** 24 kHz 16-bit little-endian mono PCM of the spoken text; never silence. */
export async function synthesize(text, voice = "") {
  const spoken = text.replace(/\s+/g, " ").trim().slice(0, MAX_TEXT) || "Hello.";
  const wav = readWav(await runEspeak(spoken, voice));
  const samples = resample(mono(wav.samples, wav.channels), wav.rate, OUTPUT_RATE);
  return Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
}
