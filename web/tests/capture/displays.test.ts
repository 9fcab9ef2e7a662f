import { describe, expect, it } from "vitest";
import { createDisplayNamer, sortDisplays } from "../../src/features/capture/displays";
import type { CaptureTargetInfo } from "../../src/foundation/records";

const display = (id: number, x: number, main = false, y = 0): CaptureTargetInfo => ({
  kind: "display",
  id,
  app_name: "",
  title: "",
  x,
  y,
  width: 1000,
  height: 800,
  is_main: main,
});

function namer(displays: CaptureTargetInfo[]) {
  let now = 0;
  let listings = 0;
  const list = async () => {
    listings += 1;
    return [...displays, { ...display(99, 0), kind: "window" }];
  };
  const n = createDisplayNamer(list, () => now);
  return {
    name: (x: number, y: number) => n.displayNameAt(x, y),
    advance: (ms: number) => (now += ms),
    listings: () => listings,
  };
}

describe("displayNameAt", () => {
  it("one display has no name", async () => {
    expect(await namer([display(1, 0, true)]).name(10, 10)).toBeNull();
  });

  it.each([
    [
      "main on the right",
      [display(1, 1000, true), display(2, 0)],
      [
        [1500, 10, "your main display"],
        [500, 10, "Display 2"],
      ],
    ],
    [
      "main on the left",
      [display(1, 0, true), display(2, 1000)],
      [
        [500, 10, "your main display"],
        [1500, 10, "Display 2"],
      ],
    ],
    [
      "shared edge belongs to the right-hand one",
      [display(1, 0, true), display(2, 1000)],
      [
        [1000, 10, "Display 2"],
        [999.5, 10, "your main display"],
      ],
    ],
    [
      "three numbered left to right",
      [display(3, 2000), display(1, 1000, true), display(2, -1000)],
      [
        [-500, 0, "Display 2"],
        [2500, 0, "Display 3"],
        [1500, 0, "your main display"],
      ],
    ],
    [
      "outside every display",
      [display(1, 0, true), display(2, 1000)],
      [
        [500, 900, null],
        [-1, 0, null],
        [Number.NaN, 0, null],
      ],
    ],
  ] as const)("%s", async (_name, displays, points) => {
    const n = namer([...displays]);
    for (const [x, y, expected] of points) expect(await n.name(x, y)).toBe(expected);
  });

  it("lists displays at most once per 10 s", async () => {
    const n = namer([display(1, 0, true), display(2, 1000)]);
    await n.name(1, 1);
    n.advance(9_999);
    await n.name(1, 1);
    expect(n.listings()).toBe(1);
    n.advance(1);
    await n.name(1, 1);
    expect(n.listings()).toBe(2);
  });

  it("a failed listing gives none and is not cached", async () => {
    let fail = true;
    const n = createDisplayNamer(async () => {
      if (fail) throw new Error("no display server");
      return [display(1, 0, true), display(2, 1000)];
    });
    expect(await n.displayNameAt(1500, 0)).toBeNull();
    fail = false;
    expect(await n.displayNameAt(1500, 0)).toBe("Display 2");
  });

  it("sortDisplays returns a new list, main first then by x", () => {
    const input = [display(3, 500), display(2, -100), display(1, 2000, true)];
    const sorted = sortDisplays(input);
    expect(sorted.map((d) => d.id)).toEqual([1, 2, 3]);
    expect(input.map((d) => d.id)).toEqual([3, 2, 1]);
  });
});
