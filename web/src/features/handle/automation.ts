import { createDragSnap, createHandleRecorder, createPressHandler } from "./press";
import { handleState } from "./handleState";

export const hooks = {
  handle: { createPressHandler, createHandleRecorder, createDragSnap, state: handleState },
};
