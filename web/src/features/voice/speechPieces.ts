export const shortPieceLength = 16;

/** Sentence pieces for speech; short sentences ride along with a neighbour. */
export function splitSpeechPieces(text: string): string[] {
  const sentences = text
    .replace(/\s+/g, " ")
    .split(/(?<=[.!?…])\s+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
  const pieces: string[] = [];
  for (const sentence of sentences) {
    const last = pieces.length - 1;
    const previous = pieces[last];
    if (
      previous !== undefined &&
      (sentence.length < shortPieceLength || previous.length < shortPieceLength)
    ) {
      pieces[last] = `${previous} ${sentence}`;
    } else {
      pieces.push(sentence);
    }
  }
  return pieces;
}
