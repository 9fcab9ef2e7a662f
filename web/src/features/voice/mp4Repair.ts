// WebKitGTK's fragmented MP4 recorder sometimes writes the file type box twice, writes its last
// fragment header (`moof`) twice, and cuts the last media data box short. The engine's own
// decoder refuses a file with the doubled header, and so may a transcription service. The
// repair keeps the first file type box, keeps only the fragment header that its media data
// follows, and trims a cut-short last fragment to the samples it holds whole.

interface Box {
  type: string;
  start: number;
  size: number;
  header: number;
  /** The box claims more bytes than the file holds. */
  cut: boolean;
}

function readType(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(
    bytes[at] ?? 0,
    bytes[at + 1] ?? 0,
    bytes[at + 2] ?? 0,
    bytes[at + 3] ?? 0,
  );
}

/** The boxes between `from` and `to`; reading stops at the first header that makes no sense. */
function readBoxes(bytes: Uint8Array, from: number, to: number): Box[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const boxes: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = view.getUint32(at);
    let header = 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = Number(view.getBigUint64(at + 8));
      header = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < header) break;
    boxes.push({ type: readType(bytes, at + 4), start: at, size, header, cut: at + size > to });
    at += size;
  }
  return boxes;
}

const trunDataOffset = 0x1;
const trunFirstSampleFlags = 0x4;
const trunSampleSize = 0x200;
const trunPerSampleFields = [0x100, 0x200, 0x400, 0x800];

/**
 * The fragment header and the start of its media data, cut to the samples of `available` bytes;
 * null when the header is not the simple form this recorder writes (one track run that carries
 * its sample sizes and data offset) or no whole sample is left.
 */
function trimFragment(
  bytes: Uint8Array,
  moof: Box,
  mdatHeader: number,
  available: number,
): { moof: Uint8Array<ArrayBuffer>; payload: number } | null {
  const trafs = readBoxes(bytes, moof.start + moof.header, moof.start + moof.size).filter(
    (box) => box.type === "traf",
  );
  const traf = trafs[0];
  if (trafs.length !== 1 || !traf || traf.header !== 8) return null;
  const runs = readBoxes(bytes, traf.start + 8, traf.start + traf.size).filter(
    (box) => box.type === "trun",
  );
  const trun = runs[0];
  if (runs.length !== 1 || !trun || trun.header !== 8 || moof.header !== 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const flags = view.getUint32(trun.start + 8) & 0xffffff;
  if (!(flags & trunDataOffset) || !(flags & trunSampleSize)) return null;
  const count = view.getUint32(trun.start + 12);
  const offsetAt = trun.start + 16;
  let entries = offsetAt + 4 + (flags & trunFirstSampleFlags ? 4 : 0);
  const stride = trunPerSampleFields.filter((bit) => flags & bit).length * 4;
  const sizeAt = flags & 0x100 ? 4 : 0;
  if (entries + count * stride > trun.start + trun.size) return null;
  let kept = 0;
  let payload = 0;
  for (; kept < count; kept += 1) {
    const size = view.getUint32(entries + kept * stride + sizeAt);
    if (payload + size > available) break;
    payload += size;
  }
  if (kept === 0) return null;
  const cut = (count - kept) * stride;
  entries += kept * stride;
  const out = new Uint8Array(moof.size - cut);
  out.set(bytes.subarray(moof.start, entries), 0);
  out.set(bytes.subarray(entries + cut, moof.start + moof.size), entries - moof.start);
  const edit = new DataView(out.buffer);
  const shift = (at: number) => at - moof.start;
  edit.setUint32(0, moof.size - cut);
  edit.setUint32(shift(traf.start), traf.size - cut);
  edit.setUint32(shift(trun.start), trun.size - cut);
  edit.setUint32(shift(trun.start + 12), kept);
  // The data offset counts from the fragment header's start to its first sample.
  edit.setInt32(shift(offsetAt), out.length + mdatHeader);
  return { moof: out, payload };
}

function concat(parts: Uint8Array<ArrayBuffer>[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The recording with its container mended; the same bytes when nothing needed mending. */
export function repairMp4(bytes: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const boxes = readBoxes(bytes, 0, bytes.length);
  if (boxes[0]?.type !== "ftyp") return bytes;
  const parts: Uint8Array<ArrayBuffer>[] = [];
  let changed = false;
  let seenFileType = false;
  for (let index = 0; index < boxes.length; index += 1) {
    const box = boxes[index]!;
    const next = boxes[index + 1];
    if (box.type === "ftyp") {
      if (seenFileType) {
        changed = true;
        continue;
      }
      seenFileType = true;
    }
    if (box.type === "moof") {
      // A header whose data does not follow it (a second copy comes next, or nothing) is dropped.
      if (next?.type !== "mdat") {
        changed = true;
        continue;
      }
      if (next.cut) {
        changed = true;
        const available = bytes.length - next.start - next.header;
        const trimmed = available > 0 ? trimFragment(bytes, box, next.header, available) : null;
        if (trimmed && next.header === 8) {
          const mdat = new Uint8Array(8 + trimmed.payload);
          new DataView(mdat.buffer).setUint32(0, mdat.length);
          mdat.set(bytes.subarray(next.start + 4, next.start + 8), 4);
          mdat.set(bytes.subarray(next.start + 8, next.start + 8 + trimmed.payload), 8);
          parts.push(trimmed.moof, mdat);
        }
        break;
      }
    }
    if (box.cut) {
      changed = true;
      break;
    }
    parts.push(bytes.subarray(box.start, box.start + box.size));
  }
  if (!changed && parts.reduce((sum, part) => sum + part.length, 0) === bytes.length) return bytes;
  return concat(parts);
}
