import { RestingContext } from "./restingContext";

// The short rising tone that says "listening".

let earcon: RestingContext | null = null;

export function playEarcon(): void {
  try {
    earcon ??= new RestingContext(new AudioContext());
    const rest = earcon;
    const context = rest.context;
    // Scheduled on the context's clock, the tone plays once the context runs again.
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
    oscillator.onended = () => {
      oscillator.disconnect();
      gain.disconnect();
      rest.release();
    };
    void rest.hold();
    oscillator.start(t);
    oscillator.stop(t + 0.16);
  } catch {
    // A missing tone is no reason to stop listening.
  }
}
