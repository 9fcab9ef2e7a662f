import { ServiceUnreachableError } from "../../src/features/backend/http";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, type AppSettings } from "../../src/foundation/settings";
import type { ActionStep, PlanOutcome } from "../../src/features/actions";
import { isRiskyPlan, parseActionTags } from "../../src/features/actions";
import type { ResolvedTarget, Screenshot } from "../../src/features/capture";
import { createTurnPipeline, texts, type TurnDeps } from "../../src/features/turn/pipeline";

interface Emitted {
  name: string;
  payload: unknown;
}

const windowTarget: ResolvedTarget = {
  kind: "window",
  source: "auto",
  appName: "Widget Factory",
  title: "Widget Factory",
  windowId: 7,
  rect: { x: 100, y: 50, width: 800, height: 600 },
};

// Half-size picture of the window: one image pixel is two points.
const shot: Screenshot = {
  data: "QUJD",
  mime: "image/jpeg",
  width: 400,
  height: 300,
  rect: { x: 100, y: 50, width: 800, height: 600 },
};

function fakeDeps(overrides: Partial<TurnDeps> = {}) {
  const emitted: Emitted[] = [];
  const settings: AppSettings = { ...defaultSettings };
  const appended: Array<{ role: string; content: string; id: string | null; details: unknown }> =
    [];
  const saved: Array<Record<string, unknown>> = [];
  const ran: Array<{ steps: ActionStep[]; approved: boolean | undefined }> = [];
  const spoken: string[] = [];
  let nextId = 1;
  const deps: TurnDeps = {
    emit: async (name, payload) => {
      emitted.push({ name, payload });
    },
    loadSettings: () => settings,
    isSignedIn: () => true,
    logDiagnostic: vi.fn(),
    warn: vi.fn(),
    now: () => 1_000,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    overlaysExist: async () => true,
    openOverlays: async () => undefined,
    resolveCaptureTarget: async () => windowTarget,
    captureScreenshot: async () => shot,
    screenCaptureHealth: async () => "working",
    displayNameAt: async () => "your main display",
    openPrivacyPane: vi.fn(async () => undefined),
    frontApp: async () => "Editor",
    windowTitlesOf: async () => ["notes.txt"],
    guideTo: async () => null,
    prewarmUiTree: async () => undefined,
    snapPointToApp: async () => null,
    labelFromQuestion: (question) =>
      question.replace(/^.*\bthe\s+/i, "").replace(/\s+button.*$/i, ""),
    buildSystemPrompt: (context) => JSON.stringify(context),
    askVisionStream: async () => "Here is the answer.",
    askVision: async () => "plain answer",
    askText: async () => "text answer",
    transcribeAudio: async () => "what is this",
    searchWeb: async (query) => ({
      query,
      results: [{ title: "T", url: "https://example.org/a", domain: "example.org", snippet: "s" }],
    }),
    formatSearchResults: () => "WEB RESULTS",
    fetchMemory: async () => "",
    saveMemory: async () => undefined,
    fetchHistoryContext: async () => "",
    appendHistory: async (role, content, id, details) => {
      appended.push({ role, content, id, details });
      return `conv-${nextId++}`;
    },
    loadLocalHistory: async () => ({}),
    saveLocalHistory: (history) => saved.push(structuredClone(history)),
    parseActionTags,
    isRiskyPlan,
    runActionPlan: async (steps, context): Promise<PlanOutcome> => {
      ran.push({ steps, approved: context.approved });
      return { ran: steps.length, total: steps.length, ok: true };
    },
    outcomeText: (outcome) =>
      outcome.ok
        ? "Done."
        : `I got ${outcome.ran} of ${outcome.total} steps done, then hit a snag.`,
    cancelActions: vi.fn(),
    speakHosted: async (text) => {
      spoken.push(text);
    },
    speakNative: async (text) => {
      spoken.push(`native:${text}`);
    },
    stopAllSpeech: vi.fn(async () => undefined),
    releasePointer: vi.fn(),
    ...overrides,
  };
  const events = (name: string) => emitted.filter((e) => e.name === name).map((e) => e.payload);
  return { deps, emitted, events, settings, appended, saved, ran, spoken };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("routes of a text turn", () => {
  it("stop ends speech, pointer, plans and lessons and answers nothing", async () => {
    const fake = fakeDeps();
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("stop");
    expect(result).toEqual({ transcript: "stop", answer: "", pointed: false });
    expect(fake.deps.stopAllSpeech).toHaveBeenCalled();
    expect(fake.deps.releasePointer).toHaveBeenCalled();
    expect(fake.deps.cancelActions).toHaveBeenCalled();
    expect(fake.events("merrowin:card-state")).toEqual([]);
    expect(fake.saved).toEqual([]);
  });

  it("repeat, next and yes without their state are ordinary questions", async () => {
    for (const question of ["repeat", "next", "yes"]) {
      const fake = fakeDeps();
      const turns = createTurnPipeline(fake.deps);
      const result = await turns.runTextTurn(question);
      expect(result.answer).toBe("Here is the answer.");
      expect(fake.events("merrowin:card-state")).toEqual([{ session: "turn" }]);
    }
  });

  it("repeat gives the last answer again", async () => {
    const fake = fakeDeps();
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("what is this?");
    const again = await turns.runTextTurn("say that again");
    expect(again.answer).toBe("Here is the answer.");
    expect(fake.events("merrowin:card-state")).toHaveLength(1);
  });

  it("a denied screen capture answers with the permission text and records nothing", async () => {
    const fake = fakeDeps({ screenCaptureHealth: async () => "denied" });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("what is on my screen?");
    expect(result.answer).toBe(
      "I can't see your screen yet. Turn on Screen Recording for Merrowin in Merrowin's settings, then ask me again.",
    );
    expect(fake.deps.openPrivacyPane).toHaveBeenCalledWith("screen");
    expect(fake.saved).toEqual([]);
    expect(fake.appended).toEqual([]);
  });
});

describe("the answer road", () => {
  it("a sensitive window gets no screenshot, search or backend history, but the app history", async () => {
    const capture = vi.fn(async () => shot);
    const search = vi.fn(fakeDeps().deps.searchWeb);
    const fake = fakeDeps({
      resolveCaptureTarget: async () => ({ ...windowTarget, title: "Bitwarden" }),
      captureScreenshot: capture,
      searchWeb: search,
    });
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("search the web for the latest news");
    expect(capture).not.toHaveBeenCalled();
    expect(search).not.toHaveBeenCalled();
    await settle();
    expect(fake.appended).toEqual([]);
    const history = turns.state().appHistory;
    expect(Object.values(history).flat()).toHaveLength(2);
  });

  it("a SEARCH tag is answered with results and asked again", async () => {
    const answers = ["[SEARCH:weather in Paris]", "It is sunny."];
    const fake = fakeDeps({ askVisionStream: async () => answers.shift()! });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("should I take an umbrella?");
    expect(result.answer).toBe("It is sunny.");
    expect(fake.events("merrowin:card-sources")).toHaveLength(1);
    expect(fake.events("merrowin:card-action")).toEqual([
      { id: "search-1000", label: "Searching the web", status: "running" },
      { id: "search-1000", label: "Searching the web", status: "done" },
    ]);
  });

  it.each([
    ["a failing search", async () => Promise.reject(new Error("down")), texts.searchFailed],
    ["no results", async (query: string) => ({ query, results: [] }), texts.searchFailed],
  ])("a SEARCH tag with %s is answered plainly", async (_, searchWeb, expected) => {
    const fake = fakeDeps({
      askVisionStream: async () => "[SEARCH:weather in Paris]",
      searchWeb: searchWeb as TurnDeps["searchWeb"],
    });
    const turns = createTurnPipeline(fake.deps);
    expect((await turns.runTextTurn("umbrella?")).answer).toBe(expected);
  });

  it("a second SEARCH after results is not followed again", async () => {
    const search = vi.fn(fakeDeps().deps.searchWeb);
    const fake = fakeDeps({ askVisionStream: async () => "[SEARCH:again]", searchWeb: search });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("loop?");
    expect(search).toHaveBeenCalledTimes(1);
    expect(result.answer).toBe(texts.notSure);
  });

  it("an answer of tags only is 'not sure'", async () => {
    const fake = fakeDeps({ askVisionStream: async () => "[POINT:none]" });
    const turns = createTurnPipeline(fake.deps);
    expect((await turns.runTextTurn("hm?")).answer).toBe("I'm not sure how to help with that one.");
  });

  it("a broken stream falls back to the plain call, or to text without a screenshot", async () => {
    const broken = async () => Promise.reject(new Error("cut"));
    const withShot = createTurnPipeline(fakeDeps({ askVisionStream: broken }).deps);
    expect((await withShot.runTextTurn("what?")).answer).toBe("plain answer");
    const blind = createTurnPipeline(
      fakeDeps({ askVisionStream: broken, captureScreenshot: async () => null }).deps,
    );
    expect((await blind.runTextTurn("what?")).answer).toBe("text answer");
    const failing = createTurnPipeline(
      fakeDeps({ askVisionStream: broken, askVision: async () => Promise.reject(new Error("500")) })
        .deps,
    );
    expect((await failing.runTextTurn("what?")).answer).toBe("Sorry, I hit an error: 500");
  });

  it("an unreachable service is said plainly", async () => {
    const offline = async () =>
      Promise.reject(new ServiceUnreachableError(new TypeError("Load failed")));
    const turns = createTurnPipeline(
      fakeDeps({ askVisionStream: offline, askVision: offline }).deps,
    );
    expect((await turns.runTextTurn("what?")).answer).toBe(
      "Sorry, Ravo's service cannot be reached. Check your internet connection.",
    );
  });

  it("streamed text reaches the card without a half-arrived tag", async () => {
    const fake = fakeDeps({
      askVisionStream: async (_request, onPartial) => {
        onPartial?.("Click the ");
        onPartial?.("Click the button [POINT:12");
        return "Click the button [POINT:12,30:Share]";
      },
    });
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("what now?");
    const partials = fake
      .events("merrowin:card-text")
      .filter((p) => (p as { partial?: boolean }).partial);
    expect(partials).toEqual([
      { role: "assistant", text: "Click the", partial: true },
      { role: "assistant", text: "Click the button", partial: true },
    ]);
  });

  it("POINT coordinates are mapped from the picture and snapped; points off the picture are ignored", async () => {
    const snap = vi.fn(async (x: number, y: number) => ({
      x: x + 1,
      y: y + 1,
      w: 40,
      h: 20,
      label: "Share",
      source: "ax" as const,
      precise: true,
    }));
    const fake = fakeDeps({
      askVisionStream: async () => "There it is [POINT:100,50:Share]",
      snapPointToApp: snap,
    });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("what should I press next?");
    expect(snap).toHaveBeenCalledWith(300, 150, "Widget Factory");
    expect(fake.events("merrowin:point")).toEqual([
      { x: 301, y: 151, label: "Share", hold: true, w: 40, h: 20 },
    ]);
    expect(result.pointed).toBe(true);

    const off = fakeDeps({ askVisionStream: async () => "[POINT:99999,-5:Gone] ok" });
    const offTurns = createTurnPipeline(off.deps);
    expect((await offTurns.runTextTurn("what now?")).pointed).toBe(false);
    expect(off.events("merrowin:point")).toEqual([]);
  });

  it("annotations are mapped to points and emitted in order", async () => {
    const fake = fakeDeps({
      askVisionStream: async () => "Look [ARROW:0,0,10,10] and [CIRCLE:50,50,5] [UNDERLINE:1,2]",
    });
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("what is this?");
    expect(fake.events("merrowin:annotate")).toEqual([
      { kind: "arrow", coords: [100, 50, 120, 70] },
      { kind: "circle", coords: [200, 150, 10] },
    ]);
  });
});

describe("click turns", () => {
  const found = (over: object) => async () => ({
    x: 500,
    y: 300,
    label: "Share",
    source: "ax" as const,
    precise: true,
    moved: true,
    clicked: false,
    inputBlocked: false,
    clickSkippedImprecise: false,
    ...over,
  });

  it("a click done names the control and its display", async () => {
    const fake = fakeDeps({
      guideTo: found({ clicked: true }),
      displayNameAt: async () => "Display 2",
    });
    const result = await createTurnPipeline(fake.deps).runTextTurn("click the Share button");
    expect(result).toEqual({
      transcript: "click the Share button",
      answer: "Done. Clicked Share on Display 2.",
      pointed: true,
    });
  });

  it("blocked input opens the accessibility pane and says so", async () => {
    const fake = fakeDeps({ guideTo: found({ inputBlocked: true }) });
    const result = await createTurnPipeline(fake.deps).runTextTurn("click the Share button");
    expect(result.answer).toBe(
      "I found it, but I can't click yet. Turn on Accessibility for Merrowin in Merrowin's settings, then ask me again.",
    );
    expect(fake.deps.openPrivacyPane).toHaveBeenCalledWith("accessibility");
  });

  it("a control without a name takes it from the question", async () => {
    const fake = fakeDeps({ guideTo: found({ clicked: true, label: "right here!" }) });
    const result = await createTurnPipeline(fake.deps).runTextTurn("click the Share button");
    expect(result.answer).toBe("Done. Clicked Share on your main display.");
  });
});

describe("action plans", () => {
  it("a risky plan waits for yes; an unrelated question drops it", async () => {
    const fake = fakeDeps({
      askVisionStream: async () => "I'll delete it. [CLICK:Delete]",
    });
    const turns = createTurnPipeline(fake.deps);
    const held = await turns.runTextTurn("delete this file for me");
    expect(held.pending).toBe(true);
    expect(fake.ran).toEqual([]);
    const confirmed = await turns.runTextTurn("yes");
    expect(confirmed.actionOk).toBe(true);
    expect(fake.ran).toHaveLength(1);
    expect(fake.ran[0]!.approved).toBe(true);

    await turns.runTextTurn("delete this file for me");
    await turns.runTextTurn("what time is it?");
    expect(turns.state().pendingPlan).toBeNull();
    expect(await turns.runPendingPlan()).toEqual({ transcript: "", answer: "", pointed: false });
  });

  it("a failing plan's outcome replaces the answer and is what repeat repeats", async () => {
    const fake = fakeDeps({
      askVisionStream: async () => "Opening it. [OPEN:Editor] [TYPE:hello] [KEY:cmd+s]",
      runActionPlan: async (steps) => ({ ran: 1, total: steps.length, ok: false }),
    });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("open the editor and type hello");
    expect(result.actionOk).toBe(false);
    expect(result.actionOutcome).toBe("I got 1 of 3 steps done, then hit a snag.");
    expect((await turns.runTextTurn("repeat")).answer).toBe(
      "I got 1 of 3 steps done, then hit a snag.",
    );
  });
});

describe("lessons and reviews", () => {
  it("a how-to reply of steps becomes a lesson walked with next", async () => {
    const fake = fakeDeps({ askVision: async () => "1. Open the menu\n2) Pick Export\n- Save it" });
    const turns = createTurnPipeline(fake.deps);
    const first = await turns.runTextTurn("how do I export a file?");
    expect(first.answer).toBe("Step 1 of 3: Open the menu. Say next when ready.");
    expect((await turns.runTextTurn("next")).answer).toBe(
      "Step 2 of 3: Pick Export. Say next when ready.",
    );
    expect((await turns.runTextTurn("next")).answer).toBe(
      "Step 3 of 3: Save it. That's the last one!",
    );
    expect((await turns.runTextTurn("next")).answer).toBe("That was the last step. Nicely done!");
    expect(turns.state().lesson.steps).toEqual([]);
  });

  it("a how-to reply with a single step is an ordinary answer", async () => {
    const fake = fakeDeps({ askVision: async () => "1. Just press save" });
    const turns = createTurnPipeline(fake.deps);
    expect((await turns.runTextTurn("how do I save?")).answer).toBe("Here is the answer.");
  });

  it("a code review speaks its first line and returns it whole", async () => {
    const fake = fakeDeps({ askVision: async () => "Looks fine.\n- one nit\n- another" });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("review my code");
    expect(result.answer).toBe("Looks fine.\n- one nit\n- another");
    expect(fake.spoken).toEqual(["Looks fine."]);
  });
});

describe("answer output and histories", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [100, 6700],
    [400, 14000],
  ])("text mode ends a %i-character answer after %i ms", async (length, ms) => {
    const fake = fakeDeps({ askVisionStream: async () => "a".repeat(length) });
    fake.settings.responseMode = "text";
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("what?");
    expect(fake.events("merrowin:caption")).toHaveLength(1);
    vi.advanceTimersByTime(ms - 1);
    expect(fake.events("tts-done")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(fake.events("tts-done")).toHaveLength(1);
    expect(fake.spoken).toEqual([]);
  });

  it("hosted speech falls back to native, and to tts-done when both fail", async () => {
    const fake = fakeDeps({
      speakHosted: async () => Promise.reject(new Error("no voice")),
      speakNative: async () => Promise.reject(new Error("no espeak")),
    });
    await createTurnPipeline(fake.deps).runTextTurn("what?");
    await vi.runAllTimersAsync();
    expect(fake.events("tts-done")).toHaveLength(1);
  });

  it("the backend history gets the question, then the answer, with the conversation id", async () => {
    vi.useRealTimers();
    const fake = fakeDeps();
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("what is this?");
    await settle();
    await settle();
    expect(fake.appended.map((a) => [a.role, a.id])).toEqual([
      ["user", null],
      ["assistant", "conv-1"],
    ]);
    expect(turns.getConversationId()).toBe("conv-2");
    turns.setConversationId("");
    expect(turns.getConversationId()).toBe("conv-2");
  });

  it("per-app history keeps ten entries under the window's app key and sends six", async () => {
    vi.useRealTimers();
    const requests: Array<Array<{ role: string; text: string }>> = [];
    const fake = fakeDeps({
      askVisionStream: async (request) => {
        requests.push(request.history as Array<{ role: string; text: string }>);
        return `answer ${requests.length - 1}`;
      },
    });
    const turns = createTurnPipeline(fake.deps);
    for (let i = 0; i < 7; i += 1) await turns.runTextTurn(`question ${i}`);
    const pair = (i: number) => [
      { role: "user", text: `question ${i}` },
      { role: "assistant", text: `answer ${i}` },
    ];
    // The window's title "Widget Factory" is the key; the two oldest entries fell off.
    const kept = [2, 3, 4, 5, 6].flatMap(pair);
    expect(turns.state().appHistory).toEqual({ "Widget Factory": kept });
    // What is stored is the same record, under the same key.
    expect(fake.saved.at(-1)).toEqual({ "Widget Factory": kept });
    // The last question was sent with the six entries before it.
    expect(requests.at(-1)).toEqual([3, 4, 5].flatMap(pair));
  });
});

describe("voice turns", () => {
  it("an empty transcript returns to idle; a failing one passes the error on", async () => {
    const fake = fakeDeps({ transcribeAudio: async () => "   " });
    const turns = createTurnPipeline(fake.deps);
    expect(await turns.runVoiceTurn(new Blob())).toEqual({
      transcript: "",
      answer: "",
      pointed: false,
    });
    expect(fake.events("merrowin:mode").at(-1)).toEqual({ mode: "idle" });

    const failing = fakeDeps({
      transcribeAudio: async () => Promise.reject(new Error("Ravo STT 500")),
    });
    await expect(createTurnPipeline(failing.deps).runVoiceTurn(new Blob())).rejects.toThrow(
      "Ravo STT 500",
    );
    expect(failing.events("merrowin:mode").at(-1)).toEqual({ mode: "idle" });
  });
});

describe("what a turn waits for", () => {
  it("of its emits only the mode changes and the point are waited for", async () => {
    const waitedFor = new Set(["merrowin:mode", "merrowin:point"]);
    const fake = fakeDeps({
      askVisionStream: async () => "Here. [POINT:100,100:OK]",
      searchWeb: async (query) => ({
        query,
        results: [{ title: "T", url: "https://e.org", domain: "e.org", snippet: "s" }],
      }),
    });
    const order: string[] = [];
    const deps: TurnDeps = {
      ...fake.deps,
      // Any other emit never settles: a turn that waited for one would never end.
      emit: (name, payload) => {
        order.push(name);
        void fake.deps.emit(name, payload);
        return waitedFor.has(name) ? Promise.resolve() : new Promise(() => undefined);
      },
    };
    const result = await createTurnPipeline(deps).runTextTurn("what's the latest news here?");
    expect(result.answer).toBe("Here.");
    expect(order.slice(0, 3)).toEqual([
      "merrowin:card-state",
      "merrowin:card-text",
      "merrowin:mode",
    ]);
    expect(order).toContain("merrowin:card-sources");
  });
});

describe("a turn overtaken while it runs", () => {
  /** A model call held open until the test lets it answer. */
  function heldCall<R>() {
    const calls: Array<{ answer: (text: string) => void; partial?: (text: string) => void }> = [];
    const call = (onPartial?: (text: string) => void) =>
      new Promise<R>((resolve) => {
        calls.push({ answer: (text) => resolve(text as R), partial: onPartial });
      });
    return { calls, call };
  }

  it.each([
    ["a stop", "stop"],
    ["a newer question", "what time is it?"],
  ])(
    "%s while the answer streams leaves the older turn silent, planless and off the card",
    async (_what, next) => {
      const held = heldCall<string>();
      let first = true;
      const fake = fakeDeps({
        askVisionStream: (_request, onPartial) => {
          if (!first) return Promise.resolve("Noon.");
          first = false;
          return held.call(onPartial);
        },
      });
      const turns = createTurnPipeline(fake.deps);
      const older = turns.runTextTurn("delete this file for me");
      await settle();
      await settle();
      expect(held.calls).toHaveLength(1);
      await turns.runTextTurn(next);
      const cardBefore = fake.events("merrowin:card-text").length;
      held.calls[0]!.partial?.("I'll delete");
      held.calls[0]!.answer("I'll delete it. [CLICK:Delete] [POINT:10,10:Delete]");
      expect(await older).toEqual({
        transcript: "delete this file for me",
        answer: "",
        pointed: false,
      });
      expect(fake.events("merrowin:card-text").slice(cardBefore)).toEqual([]);
      expect(fake.events("merrowin:point")).toEqual([]);
      expect(fake.spoken.join(" ")).not.toContain("delete");
      expect(turns.state().pendingPlan).toBeNull();
      expect(turns.state().lastAnswer).toBe(next === "stop" ? "" : "Noon.");
    },
  );

  it("a stop while a confirmed plan runs keeps its outcome unspoken", async () => {
    let finish: (outcome: PlanOutcome) => void = () => undefined;
    const fake = fakeDeps({
      askVisionStream: async () => "I'll delete it. [CLICK:Delete] [KEY:enter] [KEY:enter]",
      runActionPlan: () =>
        new Promise((resolve) => {
          finish = resolve;
        }),
    });
    const turns = createTurnPipeline(fake.deps);
    await turns.runTextTurn("delete this file for me");
    const spokenBefore = fake.spoken.length;
    const running = turns.runTextTurn("yes");
    await settle();
    await turns.runTextTurn("stop");
    finish({ ran: 1, total: 3, ok: false });
    const result = await running;
    expect(result).toMatchObject({ answer: "", actionOk: false });
    expect(fake.spoken.slice(spokenBefore)).toEqual([]);
    expect(turns.state().lastAnswer).not.toContain("snag");
  });

  it("a stop while a recording is transcribed drops its question", async () => {
    const held = heldCall<string>();
    const fake = fakeDeps({ transcribeAudio: () => held.call() });
    const turns = createTurnPipeline(fake.deps);
    const voice = turns.runVoiceTurn(new Blob());
    await settle();
    await turns.runTextTurn("stop");
    held.calls[0]!.answer("what is on my screen?");
    expect(await voice).toEqual({
      transcript: "what is on my screen?",
      answer: "",
      pointed: false,
    });
    expect(fake.events("merrowin:card-state")).toEqual([]);
    expect(fake.spoken).toEqual([]);
  });

  it("a stop while the lesson is being written starts no lesson", async () => {
    const held = heldCall<string>();
    const fake = fakeDeps({ askVision: () => held.call() });
    const turns = createTurnPipeline(fake.deps);
    const lesson = turns.runTextTurn("how do I export a file?");
    await settle();
    await settle();
    await turns.runTextTurn("stop");
    held.calls[0]!.answer("1. Open the menu\n2. Pick Export");
    expect((await lesson).answer).toBe("");
    expect(turns.state().lesson.steps).toEqual([]);
    expect(fake.spoken).toEqual([]);
  });
});

describe("bad input", () => {
  it("a 100,000-character question is cut before it reaches the model, the card and the history", async () => {
    const prompts: string[] = [];
    const fake = fakeDeps({
      askVisionStream: async (request) => {
        prompts.push(request.prompt);
        return "That is a long one.";
      },
    });
    const turns = createTurnPipeline(fake.deps);
    const result = await turns.runTextTurn("a".repeat(100_000));
    expect(result.answer).toBe("That is a long one.");
    expect(prompts[0]!.length).toBeLessThanOrEqual(4000);
    const user = fake.events("merrowin:card-text")[0] as { text: string };
    expect(user.text.length).toBeLessThanOrEqual(4000);
    const stored = JSON.parse(JSON.stringify(fake.saved.at(-1))) as Record<
      string,
      Array<{ text: string }>
    >;
    expect(Object.values(stored).flat()[0]!.text.length).toBeLessThanOrEqual(4000);
  });

  it.each([
    ["nested tags", "[POINT:[POINT:10,10]] Press it [SEARCH:[x]] now."],
    ["unclosed tags", "Press it [ARROW:1,2,3 now [CIRCLE:"],
    ["brackets only", "[[[]]] [] ]["],
    ["tags with junk numbers", "[POINT:NaN,-Infinity] [UNDERLINE:1e999,2,3] Here."],
  ])(
    "an answer with %s still ends with an answer and a well-formed history",
    async (_what, reply) => {
      const fake = fakeDeps({ askVisionStream: async () => reply });
      const turns = createTurnPipeline(fake.deps);
      const result = await turns.runTextTurn("what is this?");
      expect(result.answer.trim()).not.toBe("");
      expect(result.answer).not.toMatch(/\[(POINT|SEARCH|ARROW|CIRCLE|UNDERLINE):/);
      for (const event of fake.events("merrowin:point") as Array<{ x: number; y: number }>) {
        expect(Number.isFinite(event.x) && Number.isFinite(event.y)).toBe(true);
      }
      const history = JSON.parse(JSON.stringify(fake.saved.at(-1))) as Record<string, unknown[]>;
      for (const entry of Object.values(history).flat()) {
        expect(entry).toEqual({
          role: expect.stringMatching(/^(user|assistant)$/),
          text: expect.any(String),
        });
      }
    },
  );

  it("a stream that outlasts the backend's limit falls back to the plain call", async () => {
    vi.useFakeTimers();
    try {
      const fake = fakeDeps({
        askVisionStream: (_request, onPartial) =>
          new Promise((_, reject) => {
            onPartial?.("Still thinking");
            setTimeout(() => reject(new Error("Request timed out after 45000 ms")), 45_000);
          }),
        askVision: async () => "The plain answer.",
      });
      const turns = createTurnPipeline(fake.deps);
      const turn = turns.runTextTurn("what is on my screen?");
      await vi.advanceTimersByTimeAsync(45_000);
      expect((await turn).answer).toBe("The plain answer.");
      expect(fake.deps.logDiagnostic).toHaveBeenCalledWith(
        "answer",
        "stream fallback: Request timed out after 45000 ms",
      );
    } finally {
      vi.useRealTimers();
    }
  });
});
