import { describe, expect, it } from "vitest";
import {
  bestTreeMatch,
  clickableFor,
  flattenUiTree,
  snapToTree,
} from "../../src/features/pointing/tree";
import type { UIElement } from "../../src/foundation/records";

function el(
  role: string,
  title: string | null,
  frame: [number, number, number, number] | null,
  children: UIElement[] = [],
  extra: Partial<UIElement> = {},
): UIElement {
  return {
    ref_id: null,
    role,
    role_description: null,
    title,
    value: null,
    interactive: false,
    position: frame ? { x: frame[0], y: frame[1] } : null,
    size: frame ? { width: frame[2], height: frame[3] } : null,
    actions: [],
    children,
    ...extra,
  };
}

const titles = (tree: UIElement[]) => flattenUiTree(tree).map((f) => f.element.title);

describe("flattenUiTree", () => {
  it("walks in reverse pre-order and keeps only elements with a real frame", () => {
    const tree = [
      el(
        "AXWindow",
        "A",
        [0, 0, 100, 100],
        [
          el("AXButton", "A1", [1, 1, 5, 5]),
          el("AXGroup", "A2", null, [el("AXButton", "A2a", [2, 2, 5, 5])]),
        ],
      ),
      el(
        "AXWindow",
        "B",
        [0, 0, 0, 10],
        [el("AXButton", "B1", [3, 3, -5, 5]), el("AXButton", "B2", [3, 3, 5, 5])],
      ),
    ];
    expect(titles(tree)).toEqual(["B2", "A", "A2a", "A1"]);
  });

  it("works out centre, area and whether an element is interactive or small", () => {
    const [big, small, field] = flattenUiTree([
      el("AXTextField", "field", [0, 0, 400, 300]),
      el("AXStaticText", "small", [10, 20, 260, 130]),
      el("AXGroup", "big", [0, 0, 261, 10], [], { interactive: false }),
    ]);
    expect(big).toMatchObject({
      cx: 130.5,
      cy: 5,
      area: 2610,
      interactive: false,
      snappable: false,
    });
    expect(small).toMatchObject({ cx: 140, cy: 85, interactive: false, snappable: true });
    expect(field).toMatchObject({ interactive: true, snappable: true });
  });

  it("stops after 6000 nodes, also in a tree of 100,000", () => {
    const wide = el(
      "AXWindow",
      "w",
      [0, 0, 10, 10],
      Array.from({ length: 100_000 }, (_, i) => el("AXButton", `b${i}`, [0, 0, 1, 1])),
    );
    const flat = flattenUiTree([wide]);
    expect(flat).toHaveLength(6000);
    expect(flat[1]!.element.title).toBe("b99999");
  });

  it("ends a walk through references that loop back", () => {
    const loop = el("AXGroup", "loop", [0, 0, 10, 10]);
    loop.children.push(loop, loop);
    expect(flattenUiTree([loop])).toHaveLength(6000);
  });

  it.each([
    ["null", null],
    ["not an array", { children: [] }],
    [
      "junk nodes",
      [
        null,
        7,
        "x",
        { role: "AXButton", position: { x: "1", y: 0 }, size: { width: 5, height: 5 } },
      ],
    ],
    [
      "non-finite frame",
      [el("AXButton", "inf", [0, 0, Infinity, 5]), el("AXButton", "nan", [Number.NaN, 0, 5, 5])],
    ],
  ])("takes %s without throwing", (_name, input) => {
    expect(flattenUiTree(input as unknown as UIElement[])).toEqual([]);
  });
});

describe("bestTreeMatch", () => {
  it("of two equal OK buttons the smaller frame wins", () => {
    const flat = flattenUiTree([
      el("AXButton", "OK", [0, 0, 100, 40]),
      el("AXButton", "OK", [200, 0, 60, 20]),
    ]);
    expect(bestTreeMatch("OK", flat)).toEqual({
      x: 230,
      y: 10,
      w: 60,
      h: 20,
      label: "OK",
      source: "ax",
      precise: true,
    });
  });

  it("equal score and area: the earlier in the flat list stays", () => {
    const flat = flattenUiTree([
      el("AXButton", "OK", [0, 0, 10, 10]),
      el("AXButton", "OK", [50, 0, 10, 10]),
    ]);
    expect(bestTreeMatch("ok", flat)?.x).toBe(55);
  });

  it("a vague description finds nothing in the tree", () => {
    const flat = flattenUiTree([el("AXButton", "Send", [0, 0, 10, 10])]);
    expect(bestTreeMatch("the blue Send button", flat)).toBeNull();
  });

  it("a static text matched for a click goes to its interactive container, keeping its title", () => {
    const flat = flattenUiTree([
      el("AXButton", null, [0, 0, 120, 40], [el("AXStaticText", "Save", [10, 10, 40, 20])]),
      el("AXButton", null, [0, 0, 400, 400]),
    ]);
    expect(bestTreeMatch("Save", flat, true)).toEqual({
      x: 60,
      y: 20,
      w: 120,
      h: 40,
      label: "Save",
      source: "ax",
      precise: true,
    });
    expect(bestTreeMatch("Save", flat, false)).toMatchObject({ x: 30, y: 20, label: "Save" });
  });

  it("uses the value and the role description with their weights", () => {
    const byValue = flattenUiTree([
      el("AXTextField", null, [0, 0, 10, 10], [], { value: "search files" }),
    ]);
    expect(bestTreeMatch("search files", byValue)).toMatchObject({ x: 5, label: "right here!" });
    const byRole = flattenUiTree([
      el("AXGroup", null, [0, 0, 10, 10], [], { role_description: "toolbar" }),
    ]);
    expect(bestTreeMatch("toolbar", byRole)).toMatchObject({ label: "right here!" });
  });

  it("cuts labels to 24 characters", () => {
    const flat = flattenUiTree([
      el("AXButton", "An extremely long button title here", [0, 0, 10, 10]),
    ]);
    expect(bestTreeMatch("an extremely long button title here", flat)?.label).toBe(
      "An extremely long button",
    );
  });
});

describe("clickableFor", () => {
  const flat = flattenUiTree([
    el("AXStaticText", "far", [500, 500, 10, 10]),
    el("AXStaticText", "near", [100, 100, 10, 10]),
    el("AXButton", "below", [100, 125, 10, 10]),
    el("AXButton", "right", [140, 100, 10, 10]),
  ]);
  const named = (title: string) => flat.find((f) => f.element.title === title)!;

  it("counts the vertical distance twice", () => {
    // "below" is 25 down (50 weighted), "right" 40 across.
    expect(clickableFor(named("near"), flat).element.title).toBe("right");
  });

  it("beyond 48 points the element stays itself", () => {
    expect(clickableFor(named("far"), flat).element.title).toBe("far");
  });
});

describe("snapToTree", () => {
  const flat = flattenUiTree([
    el("AXGroup", "panel", [0, 0, 300, 200]),
    el("AXStaticText", "caption", [10, 10, 50, 20]),
    el("AXButton", "Go", [40, 15, 30, 20]),
    el("AXImage", null, [300, 300, 20, 20]),
  ]);

  it.each([
    ["prefers an interactive holder", 50, 20, "Go"],
    ["then the smaller holder", 15, 15, "caption"],
    ["a big non-interactive area is not snappable", 150, 80, null],
    ["nearest centre within 64 points", 300, 250, "right here!"],
    ["further away: nothing", 400, 400, null],
    ["not a number: nothing", Number.NaN, 0, null],
  ])("%s", (_name, x, y, label) => {
    expect(snapToTree(x, y, flat)?.label ?? null).toBe(label);
  });

  it("snaps with source vision and precise", () => {
    expect(snapToTree(50, 20, flat)).toEqual({
      x: 55,
      y: 25,
      w: 30,
      h: 20,
      label: "Go",
      source: "vision",
      precise: true,
    });
  });
});
