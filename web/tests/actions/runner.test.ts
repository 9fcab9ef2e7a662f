import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cancelActions,
  outcomeText,
  parseActionTags,
  runActionPlan,
  typeByPaste,
  type PlanOutcome,
} from "../../src/features/actions";
import { installFakeDesk, installGuide, settle, target } from "./fakeDesk";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const plan = (text: string) => parseActionTags(text);

describe("permission pre-check", () => {
  it.each([
    [
      "[OPEN:Notes] [TYPE:milk] [KEY:enter]",
      false,
      false,
      "automation",
      ["desk_check_automation_permission"],
    ],
    ["[CLICK:Share]", false, true, "accessibility", ["desk_check_accessibility_permission"]],
    [
      "[CLICK:Share] [KEY:enter]",
      false,
      false,
      "accessibility",
      ["desk_check_accessibility_permission", "desk_check_automation_permission"],
    ],
    [
      "[HOLD:x|1] [FOCUS:Files]",
      true,
      false,
      "automation",
      ["desk_check_accessibility_permission", "desk_check_automation_permission"],
    ],
  ])(
    "%s with accessibility %s, automation %s is blocked by %s",
    async (text, a11y, automation, blocked, checks) => {
      const desk = installFakeDesk({
        desk_check_accessibility_permission: () => a11y,
        desk_check_automation_permission: () => automation,
      });
      const outcome = await settle(runActionPlan(plan(text), {}));
      expect(outcome).toEqual({
        ran: 0,
        total: plan(text).length,
        ok: false,
        permissionBlocked: blocked,
      });
      expect(desk.names().sort()).toEqual(checks.sort());
    },
  );

  it("a failed check counts as not granted; OPEN alone needs no check", async () => {
    const desk = installFakeDesk({
      desk_check_automation_permission: () => {
        throw "no bus";
      },
    });
    expect((await settle(runActionPlan(plan("[KEY:enter]")))).permissionBlocked).toBe("automation");
    desk.calls.length = 0;
    expect(await settle(runActionPlan(plan("[OPEN:Notes]")))).toEqual({
      ran: 1,
      total: 1,
      ok: true,
    });
    expect(desk.names()).toEqual(["desk_open_app"]);
  });
});

describe("a plan that runs", () => {
  it("opens, waits for the app, pastes, settles and presses the key", async () => {
    const desk = installFakeDesk();
    const outcome = await settle(runActionPlan(plan("[OPEN:Notes] [TYPE:milk] [KEY:enter]"), {}));
    expect(outcome).toEqual({ ran: 3, total: 3, ok: true });
    expect(outcomeText(outcome)).toBe("Done.");
    const steps = desk.calls.filter((call) => !call.name.includes("permission"));
    expect(steps.map(({ name, args }) => [name, args])).toEqual([
      ["desk_open_app", { name: "Notes" }],
      ["desk_wait_for", { condition: "app", value: "Notes", app_name: null, timeout_ms: 2500 }],
      ["plugin:clipboard|read_text", undefined],
      ["plugin:clipboard|write_text", { text: "milk" }],
      ["desk_press_key", { combo: "ctrl+v", target_app: null }],
      ["plugin:clipboard|write_text", { text: "A" }],
      ["desk_press_key", { combo: "enter", target_app: null }],
    ]);
    const at = (index: number) => steps[index]?.at ?? -1;
    expect(at(2) - at(1)).toBe(150);
    expect(at(5) - at(4)).toBe(150);
    expect(at(6) - at(5)).toBe(220);
    expect(desk.state.clipboard).toBe("A");
  });

  it("FOCUS waits 2000 ms for the app then 120 ms; QUIT closes; KEY maps cmd and names the context app", async () => {
    const desk = installFakeDesk();
    const outcome = await settle(
      runActionPlan(plan("[FOCUS:Files][KEY:cmd+s][QUIT:Files]"), {
        appName: "Files",
        approved: true,
      }),
    );
    expect(outcome.ok).toBe(true);
    const steps = desk.calls.filter((call) => !call.name.includes("permission"));
    expect(steps.map(({ name, args }) => [name, args])).toEqual([
      ["desk_focus_window", { app_name: "Files", window_title: null }],
      ["desk_wait_for", { condition: "app", value: "Files", app_name: null, timeout_ms: 2000 }],
      ["desk_press_key", { combo: "ctrl+s", target_app: "Files" }],
      ["desk_close_app", { name: "Files", force: null }],
    ]);
    expect((steps[2]?.at ?? 0) - (steps[1]?.at ?? 0)).toBe(120);
  });

  it("a wait that fails or times out is ignored", async () => {
    installFakeDesk({
      desk_wait_for: () => {
        throw "timed out";
      },
    });
    expect((await settle(runActionPlan(plan("[OPEN:Notes][KEY:enter]")))).ok).toBe(true);
  });
});

describe("failures and their words", () => {
  const cases: Array<
    [string, string, Record<string, () => unknown>, Partial<PlanOutcome>, string]
  > = [
    [
      "a refused command",
      "[OPEN:Notes][KEY:enter]",
      {
        desk_press_key: () => {
          throw "no such key";
        },
      },
      { ran: 1, total: 2, ok: false },
      "I got 1 of 2 steps done, then hit a snag.",
    ],
    [
      "automation refused by the desktop",
      "[KEY:enter]",
      {
        desk_press_key: () => {
          throw "automation_denied: no X11 session";
        },
      },
      { ran: 0, total: 1, ok: false },
      "I couldn't do that. The desktop blocked me from controlling your apps. Turn on Automation for Merrowin in Merrowin's settings, then try again.",
    ],
    [
      "a drag without an arrow",
      "[DRAG:file.txt to Trash]",
      {},
      { ran: 0, total: 1, ok: false },
      "I got 0 of 1 steps done, then hit a snag.",
    ],
    [
      "a hold without a target",
      "[HOLD:|3]",
      {},
      { ran: 0, total: 1, ok: false },
      "I got 0 of 1 steps done, then hit a snag.",
    ],
  ];
  it.each(cases)("%s", async (_name, text, handlers, expected, words) => {
    installFakeDesk(handlers);
    installGuide({});
    const outcome = await settle(runActionPlan(plan(text)));
    expect(outcome).toMatchObject(expected);
    expect(outcomeText(outcome)).toBe(words);
  });

  it("keeps the failure's message and step", async () => {
    installFakeDesk();
    installGuide({});
    const outcome = await settle(runActionPlan(plan("[HOLD:|3]")));
    expect(outcome.failure).toEqual({
      reason: "error",
      step: { kind: "hold", arg: "|3" },
      message: "hold: missing target",
    });
    const drag = await settle(runActionPlan(plan("[DRAG:a to b]")));
    expect(drag.failure?.message).toBe('drag: expected "from -> to"');
  });

  it("permission outcomes open the matching pane and use the Linux wording", () => {
    const desk = installFakeDesk();
    expect(outcomeText({ ran: 0, total: 1, ok: false, permissionBlocked: "accessibility" })).toBe(
      "I couldn't do that. Turn on Accessibility for Merrowin in Merrowin's settings so I can control the mouse and keyboard, then try again.",
    );
    expect(outcomeText({ ran: 0, total: 1, ok: false, permissionBlocked: "automation" })).toMatch(
      /^I couldn't do that\. Turn on Automation for Merrowin in Merrowin's settings/,
    );
    expect(desk.state.panes).toEqual(["accessibility", "automation"]);
  });

  it.each([
    ["Share", "I couldn't find \"Share\" on screen. Tell me where it is and I'll try again."],
    [
      "x".repeat(50),
      `I couldn't find "${"x".repeat(40)}…" on screen. Tell me where it is and I'll try again.`,
    ],
    [
      "x".repeat(40),
      `I couldn't find "${"x".repeat(40)}" on screen. Tell me where it is and I'll try again.`,
    ],
    ["   ", "I couldn't find that on screen. Tell me where it is and I'll try again."],
  ])("not found %s", (arg, words) => {
    expect(
      outcomeText({
        ran: 0,
        total: 1,
        ok: false,
        failure: { reason: "not_found", step: { kind: "click", arg } },
      }),
    ).toBe(words);
  });
});

describe("CLICK", () => {
  it.each([
    ["clicked", target({ clicked: true }), { ran: 1, total: 1, ok: true }],
    [
      "nothing found",
      null,
      { ok: false, failure: { reason: "not_found", step: { kind: "click", arg: "Share" } } },
    ],
    [
      "input blocked",
      target({ inputBlocked: true }),
      { ok: false, permissionBlocked: "accessibility" },
    ],
    [
      "imprecise",
      target({ clickSkippedImprecise: true, precise: false }),
      { ok: false, failure: { reason: "not_found" } },
    ],
    [
      "not registered",
      target(),
      { ok: false, failure: { reason: "error", message: "the click didn't register" } },
    ],
  ])("%s", async (_name, answer, expected) => {
    installFakeDesk();
    const queries = installGuide({ Share: answer });
    const outcome = await settle(
      runActionPlan(plan("[CLICK:Share]"), {
        appName: "Mail",
        regionHint: { x: 0, y: 0, width: 10, height: 10 },
      }),
    );
    expect(outcome).toMatchObject(expected);
    expect(queries).toEqual([
      {
        query: "Share",
        app: "Mail",
        options: {
          click: true,
          moveCursor: true,
          regionHint: { x: 0, y: 0, width: 10, height: 10 },
        },
      },
    ]);
  });
});

describe("HOLD", () => {
  it.each([
    ["record button|0", 2000],
    ["record button|0.1", 300],
    ["record button|60", 15000],
    ["record button", 2000],
    ["record button|abc", 2000],
    ["record button| 1.5 |ignored", 1500],
  ])("%s holds %i ms", async (arg, ms) => {
    const desk = installFakeDesk();
    installGuide({ "record button": target() });
    const outcome = await settle(runActionPlan([{ kind: "hold", arg }]));
    expect(outcome.ok).toBe(true);
    const [down] = desk.find("desk_mouse_down");
    const [up] = desk.find("desk_mouse_up");
    expect(down?.args).toEqual({ x: 100, y: 200 });
    expect(up?.args).toEqual({ x: 100, y: 200 });
    expect((up?.at ?? 0) - (down?.at ?? 0)).toBe(ms);
  });

  it("an imprecise target is not held", async () => {
    const desk = installFakeDesk();
    installGuide({ knob: target({ precise: false }) });
    const outcome = await settle(runActionPlan(plan("[HOLD:knob|1]")));
    expect(outcome.failure?.message).toBe('hold: couldn\'t find "knob"');
    expect(desk.find("desk_mouse_down")).toEqual([]);
  });

  it("a stop during the hold releases the button within one slice and skips the rest", async () => {
    const desk = installFakeDesk();
    installGuide({ "record button": target(), Send: target({ clicked: true }) });
    const running = runActionPlan(plan("[HOLD:record button|10] [CLICK:Send]"), { approved: true });
    await vi.advanceTimersByTimeAsync(1000);
    const down = desk.find("desk_mouse_down")[0];
    expect(down).toBeDefined();
    cancelActions();
    const stoppedAt = Date.now();
    const outcome = await settle(running);
    const up = desk.find("desk_mouse_up")[0];
    expect(up?.args).toEqual({ x: 100, y: 200 });
    expect((up?.at ?? 0) - (down?.at ?? 0)).toBeLessThanOrEqual(1100);
    expect(Date.now() - stoppedAt).toBeLessThanOrEqual(110);
    expect(outcome).toEqual({ ran: 1, total: 2, ok: true });
  });

  it("a failed press or a closed page still releases the button", async () => {
    const desk = installFakeDesk({
      desk_mouse_down: () => {
        throw "press failed";
      },
    });
    installGuide({ knob: target() });
    const outcome = await settle(runActionPlan(plan("[HOLD:knob|5]")));
    expect(outcome.failure?.message).toBe("press failed");
    expect(desk.find("desk_mouse_up")).toHaveLength(1);

    const second = installFakeDesk();
    installGuide({ knob: target() });
    const running = runActionPlan(plan("[HOLD:knob|5]"));
    await vi.advanceTimersByTimeAsync(500);
    window.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    expect(second.find("desk_mouse_up")).toHaveLength(1);
    await settle(running);
  });

  it("a release that fails once is tried again", async () => {
    let ups = 0;
    installFakeDesk({
      desk_mouse_up: () => {
        ups += 1;
        if (ups === 1) throw "busy";
        return null;
      },
    });
    installGuide({ knob: target() });
    expect((await settle(runActionPlan(plan("[HOLD:knob|1]")))).ok).toBe(true);
    expect(ups).toBe(2);
  });
});

describe("DRAG", () => {
  it("drags from a precise source to any destination in 500 ms", async () => {
    const desk = installFakeDesk();
    const queries = installGuide({
      "a.txt": target(),
      Trash: target({ x: 5, y: 6, precise: false }),
    });
    const outcome = await settle(
      runActionPlan(plan("[DRAG: a.txt -> Trash ]"), { appName: "Files" }),
    );
    expect(outcome.ok).toBe(true);
    expect(desk.find("desk_mouse_drag")[0]?.args).toEqual({
      from_x: 100,
      from_y: 200,
      to_x: 5,
      to_y: 6,
      duration_ms: 500,
    });
    expect(queries.map((q) => q.options)).toEqual([
      { click: false, moveCursor: true, regionHint: null, forClick: true },
      { click: false, moveCursor: false, regionHint: null },
    ]);
  });

  it.each([
    [{ Trash: target() }, 'drag: couldn\'t find "a.txt"'],
    [{ "a.txt": target({ precise: false }), Trash: target() }, 'drag: couldn\'t find "a.txt"'],
    [{ "a.txt": target() }, 'drag: couldn\'t find "Trash"'],
  ])("missing ends fail: %o", async (answers, message) => {
    installFakeDesk();
    installGuide(answers);
    expect((await settle(runActionPlan(plan("[DRAG:a.txt -> Trash]")))).failure?.message).toBe(
      message,
    );
  });

  it("a drag that breaks off releases the button", async () => {
    const desk = installFakeDesk({
      desk_mouse_drag: () => {
        throw "drag failed";
      },
    });
    installGuide({ "a.txt": target(), Trash: target({ x: 5, y: 6 }) });
    const outcome = await settle(runActionPlan(plan("[DRAG:a.txt -> Trash]")));
    expect(outcome.ok).toBe(false);
    expect(desk.find("desk_mouse_up")[0]?.args).toEqual({ x: 5, y: 6 });
  });
});

describe("typeByPaste", () => {
  it("restores the previous text 150 ms after the paste, also when the paste fails", async () => {
    const desk = installFakeDesk({
      desk_press_key: () => {
        throw "paste refused";
      },
    });
    await expect(settle(typeByPaste("héllo ✓ 日本", "Editor"))).rejects.toBe("paste refused");
    expect(desk.state.clipboard).toBe("A");
    const writes = desk.find("plugin:clipboard|write_text");
    expect(writes.map((w) => w.args)).toEqual([{ text: "héllo ✓ 日本" }, { text: "A" }]);
  });

  it("types by keys and leaves the clipboard alone when it holds no text", async () => {
    const desk = installFakeDesk();
    desk.state.clipboard = null;
    await settle(typeByPaste("milk", "Editor"));
    expect(desk.find("plugin:clipboard|write_text")).toEqual([]);
    expect(desk.find("desk_type_text")[0]?.args).toEqual({ text: "milk", target_app: "Editor" });
    expect(desk.find("desk_press_key")).toEqual([]);
  });

  it("pastes into an empty clipboard and empties it again", async () => {
    const desk = installFakeDesk();
    desk.state.clipboardEmpty = true;
    await settle(typeByPaste("milk", "Editor"));
    expect(desk.find("plugin:clipboard|write_text").map((w) => w.args)).toEqual([{ text: "milk" }]);
    expect(desk.find("desk_press_key")).toHaveLength(1);
    expect(desk.find("desk_type_text")).toEqual([]);
    const [paste, clear] = [desk.find("desk_press_key")[0], desk.find("plugin:clipboard|clear")[0]];
    expect(clear!.at - paste!.at).toBeGreaterThanOrEqual(150);
    expect(desk.state.clipboardEmpty).toBe(true);
  });

  it("types by keys when the clipboard cannot be written", async () => {
    const desk = installFakeDesk({
      "plugin:clipboard|write_text": () => {
        throw "no owner";
      },
    });
    await settle(typeByPaste("milk"));
    expect(desk.find("desk_type_text")[0]?.args).toEqual({ text: "milk", target_app: null });
  });
});

describe("confirmation and races", () => {
  it("a risky plan without approval runs nothing", async () => {
    const desk = installFakeDesk();
    installGuide({ Send: target({ clicked: true }) });
    const outcome = await settle(runActionPlan(plan("[OPEN:Mail][CLICK:Send]"), {}));
    expect(outcome).toMatchObject({
      ran: 0,
      total: 2,
      ok: false,
      failure: { step: { kind: "click", arg: "Send" } },
    });
    expect(desk.calls).toEqual([]);
  });

  it("two plans started together run one after the other, never interleaved", async () => {
    const desk = installFakeDesk();
    const first = runActionPlan(plan("[KEY:a][KEY:b]"));
    const second = runActionPlan(plan("[KEY:c][KEY:d]"));
    await settle(Promise.all([first, second]));
    const keys = desk.find("desk_press_key").map((call) => (call.args as { combo: string }).combo);
    expect(keys).toEqual(["a", "b", "c", "d"]);
  });

  it("a stop also stops a plan still waiting for its turn", async () => {
    const desk = installFakeDesk();
    installGuide({ knob: target() });
    const first = runActionPlan(plan("[HOLD:knob|5]"));
    const second = runActionPlan(plan("[KEY:c]"));
    await vi.advanceTimersByTimeAsync(200);
    cancelActions();
    const [, outcome] = await settle(Promise.all([first, second]));
    expect(outcome).toEqual({ ran: 0, total: 1, ok: true });
    expect(desk.find("desk_press_key")).toEqual([]);
  });
});
