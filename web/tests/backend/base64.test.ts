import { describe, expect, it } from "vitest";
import { base64ToBytes } from "../../src/foundation/base64";
import { blobToBase64 } from "../../src/features/backend/speech";

describe("recordings to Base64", () => {
  it.each([
    ["empty", new Uint8Array(0)],
    ["every byte value", Uint8Array.from({ length: 256 }, (_, i) => i)],
    ["a kilobyte", Uint8Array.from({ length: 1_003 }, (_, i) => (i * 31) & 0xff)],
  ])("%s survives the round trip", async (_, bytes) => {
    const encoded = await blobToBase64(new Blob([bytes], { type: "audio/mp4" }));
    expect(encoded).toBe(Buffer.from(bytes).toString("base64"));
    expect(base64ToBytes(encoded)).toEqual(bytes);
  });
});
