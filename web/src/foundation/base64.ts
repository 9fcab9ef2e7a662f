// Base64 text (speech, pictures) to bytes.

type WithFromBase64 = typeof Uint8Array & { fromBase64?: (text: string) => Uint8Array };

/**
 * The bytes of Base64 text; throws on text that is not Base64. The engine's own decoder, where
 * it has one, writes the bytes straight out; the fallback goes through a string of one character
 * per byte, which a long answer's speech makes large.
 */
export function base64ToBytes(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as WithFromBase64).fromBase64;
  if (typeof fromBase64 === "function") return fromBase64.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
