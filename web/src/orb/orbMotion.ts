import type { AssistantMode } from "../foundation/records";

// The orb's eased motion values, stepped once per animation frame.

export interface OrbMotion {
  audio: number;
  speak: number;
  listen: number;
}

export interface OrbUniforms {
  uAudio: number;
  uSpeak: number;
  uExpand: number;
}

/** A stalled page must not make the orb jump: one step covers at most this much time. */
export const maxFrameStepSeconds = 0.05;
const audioRate = 8;
const weightRate = 5;
const thinkingAudioFloor = 0.12;
const speakingAudioFloor = 0.14;

export function initialOrbMotion(): OrbMotion {
  return { audio: 0, speak: 0, listen: 0 };
}

export function orbAudioTarget(mode: AssistantMode, level: number): number {
  const audible = mode === "speaking" || mode === "listening";
  // A missing or broken level would otherwise poison the eased value for good.
  const safeLevel = Number.isFinite(level) ? level : 0;
  return Math.max(
    mode === "thinking" ? thinkingAudioFloor : 0,
    mode === "speaking" ? speakingAudioFloor : 0,
    audible ? Math.min(1, safeLevel) : 0,
  );
}

export function stepOrbMotion(
  motion: OrbMotion,
  mode: AssistantMode,
  level: number,
  elapsedSeconds: number,
): OrbMotion {
  const dt = Math.min(maxFrameStepSeconds, Math.max(0, elapsedSeconds));
  const speakTarget = mode === "speaking" ? 1 : 0;
  const listenTarget = mode === "listening" ? 1 : 0;
  return {
    audio:
      motion.audio + (orbAudioTarget(mode, level) - motion.audio) * Math.min(1, audioRate * dt),
    speak: motion.speak + (speakTarget - motion.speak) * Math.min(1, weightRate * dt),
    listen: motion.listen + (listenTarget - motion.listen) * Math.min(1, weightRate * dt),
  };
}

export function orbUniforms(motion: OrbMotion): OrbUniforms {
  return { uAudio: motion.audio, uSpeak: motion.speak, uExpand: motion.speak - motion.listen };
}
