import { base64ToBytes } from "../../foundation/base64";
import { loadSettings } from "../../foundation/settings";
import { apiBase } from "./http";
import { sessionCall } from "./request";

// Transcription of recorded speech and hosted speech synthesis.

export const transcribeTimeoutMs = 30_000;
export const synthesizeTimeoutMs = 45_000;

/**
 * The recording as Base64: what its data URL carries after the first comma. The engine's own
 * encoder is several times faster than building the text in script for a long recording.
 */
export async function blobToBase64(blob: Blob): Promise<string> {
  if (typeof FileReader !== "undefined") {
    const url = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error ?? new Error("The recording could not be read."));
      reader.readAsDataURL(blob);
    });
    return url.slice(url.indexOf(",") + 1);
  }
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  // In slices, so a long recording does not overflow the argument list.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export async function transcribeAudio(audio: Blob): Promise<string> {
  const body = { audio: await blobToBase64(audio), mimeType: audio.type || "audio/webm" };
  const reply = await sessionCall(
    "stt",
    `${apiBase(loadSettings())}/api/merrowin/transcribe`,
    body,
    transcribeTimeoutMs,
  );
  return typeof reply.text === "string" ? reply.text.trim() : "";
}

/** Raw 16-bit little-endian mono PCM at 24,000 Hz. */
export async function synthesizeSpeech(
  text: string,
  voice: string = loadSettings().voice,
): Promise<Uint8Array> {
  const reply = await sessionCall(
    "tts",
    `${apiBase(loadSettings())}/api/ai/chat-tts`,
    { text, voice },
    synthesizeTimeoutMs,
  );
  const audio = typeof reply.audioBase64 === "string" ? reply.audioBase64 : "";
  if (!audio) throw new Error("Ravo TTS returned no audio");
  try {
    return base64ToBytes(audio);
  } catch {
    throw new Error("Ravo TTS returned no audio");
  }
}
