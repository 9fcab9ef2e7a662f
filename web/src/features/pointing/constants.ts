// Limits of the pointing engine, in global points unless named otherwise.

export const gridColumns = 12;
export const gridRows = 8;
export const zoomColumns = 6;
export const zoomRows = 6;
export const gridImageMaxWidth = 1280;
export const zoomCropMinWidth = 768;
export const visionSnapRadius = 64;
export const clickableRadius = 48;
export const smallElementWidth = 260;
export const smallElementHeight = 130;
export const elementCheckMaxWidth = 900;
export const elementCheckMaxHeight = 500;
export const scoreThreshold = 0.5;
export const labelLength = 24;
export const cacheLifetimeMs = 2500;
export const treeVisitBudget = 6000;
export const nativeTreeDepth = 12;
export const scriptTreeDepth = 9;
export const fallbackLabel = "right here!";

export const interactiveRoles: ReadonlySet<string> = new Set([
  "AXButton",
  "AXTextField",
  "AXTextArea",
  "AXCheckBox",
  "AXRadioButton",
  "AXPopUpButton",
  "AXComboBox",
  "AXSlider",
  "AXLink",
  "AXMenuItem",
  "AXMenuButton",
  "AXTab",
  "AXSwitch",
  "AXCell",
]);
