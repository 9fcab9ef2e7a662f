import { ContextOnDemand } from "./contextOnDemand";

// The short rising tone that says "listening".

let earcon: ContextOnDemand | null = null;

export function playEarcon(): void {
  try {
    earcon ??= new ContextOnDemand(() => new AudioContext());
    const output = earcon;
    const context = output.hold();
    try {
      const t = context.currentTime;
      const gain = context.createGain();
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.06, t + 0.015);
      gain.gain.linearRampToValueAtTime(0, t + 0.16);
      gain.connect(context.destination);
      const oscillator = context.createOscillator();
      oscillator.type = "sine";
      oscillator.frequency.setValueAtTime(760, t);
      oscillator.frequency.linearRampToValueAtTime(1040, t + 0.09);
      oscillator.connect(gain);
      oscillator.onended = () => output.release();
      oscillator.start(t);
      oscillator.stop(t + 0.16);
    } catch (error) {
      output.release();
      throw error;
    }
  } catch {
    // A missing tone is no reason to stop listening.
  }
}
