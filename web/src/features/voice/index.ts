export {
  openMicrophone,
  keepMicrophoneOpen,
  closeMicrophone,
  microphoneReady,
  startRecorder,
  stopRecorder,
  isRecording,
  unavailableMessage,
} from "./microphone";
export { keepWakeAudio, preRollRunning, startPreRoll, stopPreRoll, takePreRoll } from "./preRoll";
export { playEarcon } from "./earcon";
export { splitSpeechPieces } from "./speechPieces";
export {
  speakHosted,
  stopHostedSpeech,
  useSpeechSynthesis,
  onPieceScheduled,
  type SynthesizeSpeech,
  type SpeechBytes,
} from "./hostedSpeech";
export { speakNative, stopAllSpeech } from "./nativeSpeech";
export { setLiveActive, isLiveActive, releasePointer } from "./liveFlag";
export { levelFromBytes } from "./levels";
