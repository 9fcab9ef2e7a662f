import { describe, expect, it } from "vitest";
import { repairMp4 } from "../../src/features/voice/mp4Repair";

// Files in the shape WebKitGTK's recorder writes: ftyp, moov, then fragments of one track run
// each (data offset, and per sample its duration, size and flags).

function box(type: string, ...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const size = 8 + parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(size);
  new DataView(out.buffer).setUint32(0, size);
  for (let i = 0; i < 4; i += 1) out[4 + i] = type.charCodeAt(i);
  let at = 8;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function words(...values: number[]): Uint8Array {
  const out = new Uint8Array(values.length * 4);
  values.forEach((value, i) => new DataView(out.buffer).setUint32(i * 4, value));
  return out;
}

function join(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  return box("xxxx", ...parts).slice(8);
}

const fileType = box("ftyp", words(0x69736f36, 0, 0x69736f36, 0x69736f35));
const movie = box("moov", box("mvhd", words(0, 0, 0, 48000)));

function fragmentHeader(sequence: number, sizes: number[]): Uint8Array<ArrayBuffer> {
  const entries = sizes.flatMap((size) => [1024, size, 0x02000000]);
  const trunSize = 8 + 8 + 4 + entries.length * 4;
  const trafSize = 8 + 16 + 16 + trunSize;
  const moofSize = 8 + 16 + trafSize;
  return box(
    "moof",
    box("mfhd", words(0, sequence)),
    box(
      "traf",
      box("tfhd", words(0, 1)),
      box("tfdt", words(0, sequence * 1000)),
      box("trun", words(0x701, sizes.length, moofSize + 8, ...entries)),
    ),
  );
}

function samples(sizes: number[], seed: number): Uint8Array {
  const out = new Uint8Array(sizes.reduce((sum, size) => sum + size, 0));
  for (let i = 0; i < out.length; i += 1) out[i] = (seed + i) & 0xff;
  return out;
}

function fragment(sequence: number, sizes: number[]) {
  return {
    moof: fragmentHeader(sequence, sizes),
    mdat: box("mdat", samples(sizes, sequence)),
  };
}

const one = fragment(1, [300, 310, 320]);
const two = fragment(2, [330, 340]);
const whole = join(fileType, movie, one.moof, one.mdat, two.moof, two.mdat);

interface Read {
  type: string;
  start: number;
  size: number;
}
function top(bytes: Uint8Array): Read[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: Read[] = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    const size = view.getUint32(at);
    out.push({ type: String.fromCharCode(...bytes.subarray(at + 4, at + 8)), start: at, size });
    at += size;
  }
  return out;
}

/** Every box fits the file, and every fragment's run points at its own media data in full. */
function expectWellFormed(bytes: Uint8Array) {
  const boxes = top(bytes);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  expect(boxes.at(-1)!.start + boxes.at(-1)!.size).toBe(bytes.length);
  expect(boxes.filter((b) => b.type === "ftyp")).toHaveLength(1);
  boxes.forEach((b, i) => {
    if (b.type !== "moof") return;
    expect(boxes[i + 1]?.type).toBe("mdat");
    const trun = b.start + 8 + 16 + 8 + 16 + 16;
    expect(String.fromCharCode(...bytes.subarray(trun + 4, trun + 8))).toBe("trun");
    const count = view.getUint32(trun + 12);
    expect(view.getUint32(trun)).toBe(20 + count * 12);
    expect(view.getInt32(trun + 16)).toBe(b.size + 8);
    let payload = 0;
    for (let s = 0; s < count; s += 1) payload += view.getUint32(trun + 20 + s * 12 + 4);
    expect(boxes[i + 1]!.size).toBe(8 + payload);
  });
}

describe("repairMp4", () => {
  it("gives a whole file back as the same bytes", () => {
    expect(repairMp4(whole)).toBe(whole);
    expectWellFormed(whole);
  });

  it.each([
    {
      fault: "a second file type box",
      file: join(fileType, fileType, movie, one.moof, one.mdat, two.moof, two.mdat),
    },
    {
      fault: "the last fragment header written twice",
      file: join(fileType, movie, one.moof, one.mdat, two.moof, two.moof, two.mdat),
    },
    {
      fault: "both, as the recorder writes them",
      file: join(fileType, fileType, movie, one.moof, one.mdat, two.moof, two.moof, two.mdat),
    },
    {
      fault: "a fragment header with no media data after it",
      file: join(fileType, movie, one.moof, one.mdat, two.moof, two.mdat, two.moof),
    },
  ])("mends $fault into the whole file", ({ file }) => {
    const mended = repairMp4(file);
    expect(Array.from(mended)).toEqual(Array.from(whole));
  });

  it.each([
    { cut: "inside the second sample", drop: 200, kept: [330] },
    { cut: "inside the first sample", drop: 400, kept: [] },
  ])("trims a last fragment cut $cut to its whole samples", ({ drop, kept }) => {
    const cut = join(fileType, fileType, movie, one.moof, one.mdat, two.moof, two.moof, two.mdat);
    const mended = repairMp4(cut.slice(0, cut.length - drop));
    expectWellFormed(mended);
    const boxes = top(mended);
    const tail = kept.length ? fragment(2, kept) : null;
    const expected = tail
      ? join(fileType, movie, one.moof, one.mdat, tail.moof, tail.mdat)
      : join(fileType, movie, one.moof, one.mdat);
    expect(boxes.map((b) => b.type)).toEqual(top(expected).map((b) => b.type));
    expect(Array.from(mended)).toEqual(Array.from(expected));
  });

  it("leaves what is not an MP4 file alone", () => {
    const webm = new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01]);
    expect(repairMp4(webm)).toBe(webm);
    const empty = new Uint8Array(0);
    expect(repairMp4(empty)).toBe(empty);
  });
});
