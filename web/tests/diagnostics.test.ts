import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DiagnosticsRing,
  buildDiagnosticsReport,
  formatDiagnosticsReport,
} from "../src/foundation/diagnostics";
import { maskSecrets, secretMask } from "../src/foundation/secrets";
import { installFakeBridge } from "./fakeBridge";

afterEach(() => vi.unstubAllGlobals());

describe("DiagnosticsRing", () => {
  it("keeps the newest 300 entries, oldest first", () => {
    let clock = 0;
    const ring = new DiagnosticsRing(() => ++clock);
    for (let index = 1; index <= 301; index++) ring.log("wake", `entry ${index}`);
    const entries = ring.snapshot();
    expect(ring.count()).toBe(300);
    expect(entries[0]).toEqual({ at: 2, scope: "wake", msg: "entry 2" });
    expect(entries.at(-1)?.msg).toBe("entry 301");
  });

  it("cuts a message to its first 400 characters", () => {
    const ring = new DiagnosticsRing();
    ring.log("answer", "x".repeat(1000));
    expect(ring.snapshot()[0]?.msg).toBe("x".repeat(400));
  });

  it.each([
    ["a string", "plain", "plain"],
    ["an error", new TypeError("bad"), "TypeError: bad"],
    ["an object", { status: 500 }, '{"status":500}'],
    ["a number", 42, "42"],
    ["undefined", undefined, "undefined"],
  ])("turns %s into text", (_name, value, text) => {
    const ring = new DiagnosticsRing();
    ring.log("tts", value);
    expect(ring.snapshot()[0]?.msg).toBe(text);
  });

  it("masks credentials before they enter the ring", () => {
    const ring = new DiagnosticsRing();
    const jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlLXZhbHVl";
    ring.log("live", { error: `expired ${jwt}`, refreshToken: "rt_0123456789abcdef" });
    const msg = ring.snapshot()[0]?.msg ?? "";
    expect(msg).not.toContain("eyJ");
    expect(msg).not.toContain("rt_0123456789abcdef");
  });
});

describe("maskSecrets", () => {
  const jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.abcDEF123_-xyz";
  it.each([
    ["a bare JWT", `token was ${jwt} ok`, `token was ${secretMask} ok`],
    [
      "a bearer header",
      "Authorization: Bearer abcdefgh12345678",
      `Authorization: Bearer ${secretMask}`,
    ],
    ["a JSON secret", '{"sessionSecret":"s3cr3tvalue"}', `{"sessionSecret":"${secretMask}"}`],
    ["a key=value token", "tokenSecret=abcd1234&user=1", `tokenSecret=${secretMask}&user=1`],
    [
      "a link code in a query",
      "/api/auth/desktop-token/poll?code=6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab",
      `/api/auth/desktop-token/poll?code=${secretMask}`,
    ],
    [
      "a link code alone",
      "link 6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab opened",
      `link ${secretMask} opened`,
    ],
    ["a link_code key", "link_code=abcdef12", `link_code=${secretMask}`],
  ])("masks %s", (_name, text, masked) => {
    expect(maskSecrets(text)).toBe(masked);
  });

  it.each([
    "max_tokens=1024",
    "status 401 after 3 tries",
    "exit code: 1234",
    "start failed: socket closed",
  ])("leaves ordinary text alone: %s", (text) => {
    expect(maskSecrets(text)).toBe(text);
  });
});

describe("diagnostics report", () => {
  it("writes the header and one line per entry, without a final line feed", () => {
    const report = formatDiagnosticsReport(
      [
        { at: Date.UTC(2025, 0, 2, 3, 4, 5, 6), scope: "wake", msg: "armed" },
        { at: Date.UTC(2025, 0, 2, 23, 59, 59, 999), scope: "tts", msg: "done" },
      ],
      { version: "1.9.0", generatedAt: Date.UTC(2025, 0, 3, 0, 0, 0, 0), userAgent: "UA/1" },
    );
    expect(report).toBe(
      [
        "Merrowin diagnostics",
        "version: 1.9.0",
        "generated: 2025-01-03T00:00:00.000Z",
        "ua: UA/1",
        "entries: 2",
        "",
        "03:04:05.006 [wake] armed",
        "23:59:59.999 [tts] done",
      ].join("\n"),
    );
  });

  it("reads the version from the app and says unknown when it cannot", async () => {
    const ring = new DiagnosticsRing(() => 0);
    installFakeBridge((name) => (name === "plugin:app|version" ? "1.9.0" : null));
    expect(await buildDiagnosticsReport(ring, undefined, () => 0)).toContain("version: 1.9.0");
    vi.unstubAllGlobals();
    expect(await buildDiagnosticsReport(ring, undefined, () => 0)).toContain("version: unknown");
  });
});
