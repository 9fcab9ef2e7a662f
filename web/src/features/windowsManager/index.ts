export * from "./geometry";
export * from "./windows";
export * from "./mainWindowLinks";
