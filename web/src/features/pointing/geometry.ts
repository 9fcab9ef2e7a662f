import type { ScreenshotResult } from "../../foundation/records";
import type { Screenshot } from "../capture/screenshot";
import { gridColumns, gridImageMaxWidth, gridRows, zoomCropMinWidth } from "./constants";

// The one place where image pixels become global screen points. Screenshots are often scaled
// (and a display may sit anywhere in the global space), so every point read from an image goes
// through `imageToScreen` with that image's own origin and logical size.

export interface ScreenPoint {
  x: number;
  y: number;
}

/** A desk capture reply or a `Screenshot`: both know their pixel size and captured area. */
export type CaptureGeometry =
  | Pick<
      ScreenshotResult,
      "width" | "height" | "origin_x" | "origin_y" | "logical_width" | "logical_height"
    >
  | Pick<Screenshot, "width" | "height" | "rect">;

const finite = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

function areaOf(capture: CaptureGeometry) {
  const width = finite(capture.width) && capture.width > 0 ? capture.width : 0;
  const height = finite(capture.height) && capture.height > 0 ? capture.height : 0;
  if ("rect" in capture) {
    const rect = capture.rect;
    return {
      width,
      height,
      originX: finite(rect?.x) ? rect.x : 0,
      originY: finite(rect?.y) ? rect.y : 0,
      logicalWidth: finite(rect?.width) ? rect.width : 0,
      logicalHeight: finite(rect?.height) ? rect.height : 0,
    };
  }
  return {
    width,
    height,
    originX: finite(capture.origin_x) ? capture.origin_x : 0,
    originY: finite(capture.origin_y) ? capture.origin_y : 0,
    logicalWidth: finite(capture.logical_width) ? capture.logical_width : 0,
    logicalHeight: finite(capture.logical_height) ? capture.logical_height : 0,
  };
}

/**
 * Global points of an image pixel, or null when the pixel is not a number or lies outside the
 * image (a model that names a point off the picture has not found anything on it).
 */
export function imageToScreen(
  px: number,
  py: number,
  capture: CaptureGeometry | null | undefined,
): ScreenPoint | null {
  if (!capture || !finite(px) || !finite(py)) return null;
  const area = areaOf(capture);
  const W = area.width || 1;
  const H = area.height || 1;
  if (px < 0 || py < 0 || px > W || py > H) return null;
  const LW = area.logicalWidth > 0 ? area.logicalWidth : W;
  const LH = area.logicalHeight > 0 ? area.logicalHeight : H;
  return { x: area.originX + (px / W) * LW, y: area.originY + (py / H) * LH };
}

/** Scale applied before the grid is drawn, so the grid image is at most 1280 pixels wide. */
export function gridScale(imageWidth: number): number {
  return imageWidth > gridImageMaxWidth ? gridImageMaxWidth / imageWidth : 1;
}

export interface GridCell {
  column: number;
  row: number;
}

/** Row and column (from 0) of a cell numbered from 1, or null when it is not in the grid. */
export function cellPosition(cell: number, columns: number, rows: number): GridCell | null {
  if (!Number.isInteger(cell) || cell < 1 || cell > columns * rows) return null;
  return { row: Math.floor((cell - 1) / columns), column: (cell - 1) % columns };
}

export function cellCentre(
  cell: GridCell,
  imageWidth: number,
  imageHeight: number,
  columns = gridColumns,
  rows = gridRows,
): ScreenPoint {
  const cw = imageWidth / columns;
  const ch = imageHeight / rows;
  return { x: (cell.column + 0.5) * cw, y: (cell.row + 0.5) * ch };
}

export interface ZoomBox {
  left: number;
  top: number;
  width: number;
  height: number;
  /** Factor from the box to the zoomed crop. */
  zoom: number;
}

/** The chosen cell and its neighbours (up to 3 × 3 cells) in the scaled image, in pixels. */
export function zoomBoxFor(cell: GridCell, scaledWidth: number, scaledHeight: number): ZoomBox {
  const cw = scaledWidth / gridColumns;
  const ch = scaledHeight / gridRows;
  const firstColumn = Math.max(0, cell.column - 1);
  const lastColumn = Math.min(gridColumns - 1, cell.column + 1);
  const firstRow = Math.max(0, cell.row - 1);
  const lastRow = Math.min(gridRows - 1, cell.row + 1);
  const left = Math.round(firstColumn * cw);
  const top = Math.round(firstRow * ch);
  const right = Math.round((lastColumn + 1) * cw);
  const bottom = Math.round((lastRow + 1) * ch);
  // A picture only a few pixels wide rounds the box to nothing: keep one pixel, on the picture.
  const [x, width] = atLeastOnePixel(left, right, scaledWidth);
  const [y, height] = atLeastOnePixel(top, bottom, scaledHeight);
  return { left: x, top: y, width, height, zoom: Math.max(width, zoomCropMinWidth) / width };
}

function atLeastOnePixel(start: number, end: number, size: number): [number, number] {
  if (end - start >= 1) return [start, end - start];
  return [Math.max(0, Math.min(start, Math.ceil(size) - 1)), 1];
}
