import { describe, expect, it } from "vitest";
import { homeGreeting } from "../../src/features/mainWindow/statusText";

describe("homeGreeting", () => {
  it.each([
    ["Test", true, "Welcome, Test"],
    ["", true, "Welcome"],
    ["Test", false, "Welcome back, Test"],
    ["", false, "Welcome back"],
  ])("%j on a first visit %s", (name, firstVisit, expected) => {
    expect(homeGreeting(name, firstVisit)).toBe(expected);
  });
});
