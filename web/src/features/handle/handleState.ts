import type { EdgeSide } from "../../foundation/settings";

// What the handle page shows now, for the end-to-end tests.

export interface HandleSnapshot {
  side: EdgeSide;
  offset: number;
  mode: string;
  live: boolean;
  recording: boolean;
  busy: boolean;
  dragging: boolean;
}

let read: (() => HandleSnapshot) | null = null;

export function setHandleStateReader(reader: (() => HandleSnapshot) | null): void {
  read = reader;
}

export function handleState(): HandleSnapshot | null {
  return read ? read() : null;
}
