// Where the handle gets its voice turn: the turn pipeline registers it once it is part of the
// bundle. Until then a recorded question ends the listening mode without an answer.

let runner: ((audio: Blob) => Promise<unknown>) | null = null;

export function provideHandleVoiceTurn(run: ((audio: Blob) => Promise<unknown>) | null): void {
  runner = run;
}

export function handleVoiceTurn(): ((audio: Blob) => Promise<unknown>) | null {
  return runner;
}
