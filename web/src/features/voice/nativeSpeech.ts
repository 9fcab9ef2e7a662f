import { deskSpeak, deskStopSpeak } from "../../foundation/desk";
import { stopHostedSpeech } from "./hostedSpeech";

/** The system voice; its end arrives as "tts-done" from the desktop side. */
export async function speakNative(text: string): Promise<void> {
  const trimmed = text.trim();
  if (trimmed === "") return;
  await deskSpeak(trimmed);
}

export async function stopAllSpeech(): Promise<void> {
  stopHostedSpeech();
  await deskStopSpeak();
}
