// An audio context renders, and wakes the web process every few milliseconds, for as long as it
// runs, whether it makes sound or not. One that nothing uses rests a moment after its last user
// let go (the moment lets the output play out what it still holds): a context whose graph stays
// the same is suspended and resumed when needed (RestingContext); one that makes new nodes for
// every sound is closed, with all it made, and made afresh for the next (ContextOnDemand).

export const contextRestMs = 1000;

/** The part of an AudioContext this needs. */
export type Suspendable = Pick<AudioContext, "state" | "resume" | "suspend">;

export class RestingContext<Context extends Suspendable = AudioContext> {
  private users = 0;
  private queue: Promise<void> = Promise.resolve();
  private restTimer: ReturnType<typeof setTimeout> | null = null;

  /** A new context runs; it rests unless held before `restAfterMs`. */
  constructor(
    readonly context: Context,
    private readonly restAfterMs = contextRestMs,
  ) {
    this.restSoon();
  }

  /** Something needs the context running: resolves once it resumed (or failed to). */
  hold(): Promise<void> {
    this.users += 1;
    this.cancelRest();
    return this.apply();
  }

  /** One user let go; with none left the context rests after the delay. */
  release(): void {
    if (this.users === 0) return;
    this.users -= 1;
    this.restSoon();
  }

  /** The context is being closed: nothing more is asked of it. */
  forget(): void {
    this.cancelRest();
    this.users = 0;
  }

  private restSoon(): void {
    if (this.users > 0) return;
    this.cancelRest();
    this.restTimer = setTimeout(() => {
      this.restTimer = null;
      void this.apply();
    }, this.restAfterMs);
  }

  private cancelRest(): void {
    if (this.restTimer !== null) clearTimeout(this.restTimer);
    this.restTimer = null;
  }

  // Suspends and resumes run one after another, and each does what is wanted when its turn
  // comes: a resume asked while a suspend is under way is not overtaken by it.
  private apply(): Promise<void> {
    const step = this.queue
      .then(async () => {
        const wanted = this.users > 0;
        const state = this.context.state;
        if (wanted && state === "suspended") await this.context.resume();
        else if (!wanted && state === "running") await this.context.suspend();
      })
      .catch(() => undefined);
    this.queue = step;
    return step;
  }
}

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
