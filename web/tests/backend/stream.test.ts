// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTokenLayer, setCurrentJwt } from "../../src/features/auth/tokens";
import { askVisionStream, readAnswerStream } from "../../src/features/backend";
import { memoryStore } from "../auth/memoryStore";
import { routeBackendTo, startStandIn, type StandIn } from "./standIn";

// Real requests to a child process: allow for a busy machine.
vi.setConfig({ testTimeout: 20_000 });

function streamOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    },
  });
}

const encode = (text: string) => new TextEncoder().encode(text);
const event = (data: unknown) => `data: ${JSON.stringify(data)}\n\n`;

/** The bytes cut into pieces of `size` bytes, so events and characters break anywhere. */
function cut(bytes: Uint8Array, size: number): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) pieces.push(bytes.slice(i, i + size));
  return pieces;
}

describe("the answer stream reader", () => {
  const body =
    event({ type: "chunk", text: "Grüße " }) +
    ": a comment line\n\n" +
    "data: {not json\n\n" +
    event({ type: "chunk", text: "aus Köln 🌍" }) +
    "event: only\n\n";

  it.each([1, 2, 3, 5, 64])(
    "puts events and characters split every %i bytes back together",
    async (size) => {
      const partials: string[] = [];
      const answer = await readAnswerStream(streamOf(cut(encode(body), size)), (t) =>
        partials.push(t),
      );
      expect(answer).toBe("Grüße aus Köln 🌍");
      expect(partials).toEqual(["Grüße ", "Grüße aus Köln 🌍"]);
    },
  );

  it.each([
    [
      "chunks only, trimmed",
      event({ type: "chunk", text: "  hi " }) + event({ type: "chunk", text: "there  " }),
      "hi there",
    ],
    [
      "done with a text replaces",
      event({ type: "chunk", text: "draft" }) + event({ type: "done", text: " final " }),
      "final",
    ],
    [
      "done without a text keeps",
      event({ type: "chunk", text: "kept" }) + event({ type: "done" }),
      "kept",
    ],
    [
      "reading goes on after done",
      event({ type: "done", text: "first" }) + event({ type: "chunk", text: "x" }),
      "first",
    ],
    [
      "an incomplete last event is dropped",
      event({ type: "chunk", text: "a" }) + 'data: {"type":"chunk","text":"b"}',
      "a",
    ],
    ["CRLF line ends", 'data: {"type":"chunk","text":"crlf"}\r\n\r\n', "crlf"],
  ])("%s", async (_name, text, expected) => {
    await expect(readAnswerStream(streamOf([encode(text)]))).resolves.toBe(expected);
  });

  it.each([
    [
      "an error event",
      event({ type: "chunk", text: "a" }) + event({ type: "error", error: "model overloaded" }),
      "model overloaded",
    ],
    ["an empty error event", event({ type: "error", error: "" }), "Stream error"],
    [
      "only blank chunks",
      event({ type: "chunk", text: "  " }) + event({ type: "chunk", text: "\n" }),
      "Empty streamed answer",
    ],
    ["nothing at all", "", "Empty streamed answer"],
  ])("fails on %s", async (_name, text, message) => {
    await expect(readAnswerStream(streamOf([encode(text)]))).rejects.toThrow(message);
  });

  it("survives a partial callback that throws", async () => {
    const answer = await readAnswerStream(
      streamOf([encode(event({ type: "chunk", text: "ok" }))]),
      () => {
        throw new Error("display gone");
      },
    );
    expect(answer).toBe("ok");
  });
});

describe("streams from the stand-in", () => {
  let standIn: StandIn;
  beforeAll(async () => {
    standIn = await startStandIn();
    routeBackendTo(standIn);
  }, 30_000);
  afterAll(() => standIn.stop());
  beforeEach(async () => {
    await standIn.control("reset");
    resetTokenLayer(memoryStore().store);
    setCurrentJwt(String((await standIn.control("token")).jwt));
  });

  // The control call takes bytes as characters U+0000..U+00FF.
  const latin1 = (text: string) => String.fromCharCode(...encode(text));
  const question = { imageB64: "", mimeType: "image/jpeg", prompt: "q" };

  it("joins a UTF-8 character split across network reads", async () => {
    const bytes = latin1(event({ type: "chunk", text: "naïve 😀" }));
    const split = bytes.indexOf("\u00f0") + 2; // inside the four bytes of the emoji
    await standIn.control("script", {
      path: "/api/merrowin/vision",
      replies: [{ chunks: [bytes.slice(0, 9), bytes.slice(9, split), bytes.slice(split)] }],
    });
    await expect(askVisionStream(question)).resolves.toBe("naïve 😀");
  });

  it("fails clearly when the stream stops half way", async () => {
    await standIn.control("script", {
      path: "/api/merrowin/vision",
      replies: [
        {
          chunks: [latin1(event({ type: "chunk", text: "half" })), 'data: {"type":"chu'],
          closeEarly: true,
        },
      ],
    });
    await expect(askVisionStream(question)).rejects.toThrow("The answer stream broke off");
  });
});
