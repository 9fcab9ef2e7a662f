export * from "./constants";
export * from "./labels";
export * from "./tree";
export * from "./geometry";
export * from "./grid";
export * from "./imaging";
export * from "./engine";
