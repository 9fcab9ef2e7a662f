export * from "./bridge";
export * from "./windows";
export * from "./plugins";
