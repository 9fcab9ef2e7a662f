import { base64ToBytes } from "../../foundation/base64";
import { drawGrid } from "./grid";

// The canvas work of the vision tier behind a small interface, so the tier's arithmetic can be
// tested without a drawing engine.

export interface Picture {
  width: number;
  height: number;
}

export interface GridImaging {
  /** Decodes Base64 image data. */
  decode(data: string, mime: string): Promise<Picture>;
  /** The part (sx, sy, sw, sh) of a picture drawn at width × height. */
  draw(
    picture: Picture,
    part: { sx: number; sy: number; sw: number; sh: number },
    width: number,
    height: number,
  ): Picture;
  /** A copy with the numbered grid, as JPEG Base64. */
  grid(picture: Picture, columns: number, rows: number): string;
}

type Drawable = Picture & CanvasImageSource;

export const canvasImaging: GridImaging = {
  async decode(data, mime) {
    const blob = new Blob([base64ToBytes(data) as BlobPart], { type: mime || "image/jpeg" });
    const bitmap = await createImageBitmap(blob);
    return bitmap;
  },
  draw(picture, part, width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, width);
    canvas.height = Math.max(1, height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2D canvas");
    context.drawImage(
      picture as Drawable,
      part.sx,
      part.sy,
      part.sw,
      part.sh,
      0,
      0,
      canvas.width,
      canvas.height,
    );
    return canvas;
  },
  grid(picture, columns, rows) {
    return drawGrid(picture as HTMLCanvasElement, columns, rows);
  },
};
