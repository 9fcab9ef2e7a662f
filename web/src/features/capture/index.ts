export * from "./captureTarget";
export * from "./displays";
export * from "./screenshot";
export * from "./permissions";
