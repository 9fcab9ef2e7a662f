// The pages' one client of the maker's backend, and the per-app history file.

export * from "./http";
export * from "./request";
export * from "./answer";
export * from "./speech";
export * from "./search";
export * from "./memory";
export * from "./history";
export * from "./localHistory";
