// An audio context renders, and wakes the web process every few milliseconds, for as long as it
// runs, whether it makes sound or not. One that nothing uses is closed a moment after its last
// user let go (the moment lets the output play out what it still holds), with all it made, and
// made afresh for the next. Closed, not suspended: WebKitGTK keeps every block of microphone audio
// that reaches a suspended context until the context closes.

export const contextRestMs = 1000;

/** A context made when first needed and closed a moment after its last user let go. */
export class ContextOnDemand<Context extends Pick<AudioContext, "close"> = AudioContext> {
  private current: Context | null = null;
  private users = 0;
  private closeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly make: () => Context,
    private readonly closeAfterMs = contextRestMs,
  ) {}

  /** The open context (made now if there is none), kept open until `release`. */
  hold(): Context {
    this.users += 1;
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
    this.current ??= this.make();
    return this.current;
  }

  release(): void {
    if (this.users === 0) return;
    this.users -= 1;
    if (this.users > 0) return;
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      const context = this.current;
      this.current = null;
      void context?.close().catch(() => undefined);
    }, this.closeAfterMs);
  }

  /** The open context, if any, without holding it. */
  peek(): Context | null {
    return this.current;
  }
}
