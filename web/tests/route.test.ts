import { describe, expect, it } from "vitest";
import { hashParams, parseWindowRoute } from "../src/foundation/route";

describe("parseWindowRoute", () => {
  it.each([
    ["", "main"],
    ["#", "main"],
    ["#/", "main"],
    ["#/settings", "main"],
    ["#/overlay", "overlay"],
    ["#/overlay?display=2", "overlay"],
    ["#/overlayextra", "overlay"],
    ["#/handle?side=left&offset=0.3", "handle"],
    ["#/card", "card"],
    ["#overlay", "main"],
    ["#/Overlay", "main"],
  ])("%j routes to %s", (hash, route) => {
    expect(parseWindowRoute(hash)).toBe(route);
  });
});

describe("hashParams", () => {
  it.each([
    ["#/handle?side=left&offset=0.3", { side: "left", offset: "0.3" }],
    ["#/handle? side=top ", { side: "top" }],
    ["#/handle", {}],
    ["#/handle?side=right?x=1", { side: "right?x=1" }],
  ])("%j", (hash, expected) => {
    expect(Object.fromEntries(hashParams(hash))).toEqual(expected);
  });
});
