// The worklet is bundled into the app like any other script (never fetched from elsewhere); a
// module of its own keeps the import out of code that tests load directly.
import workletUrl from "./preRollWorklet.ts?worker&url";

export default workletUrl;
