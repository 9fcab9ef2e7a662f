// What the runner needs of the pointing guide: locate a control, optionally move to it and press
// it. The real guide is wired in by `useActionGuide`; tests hand in their own.

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GuideOptions {
  click?: boolean;
  moveCursor?: boolean;
  hold?: boolean;
  regionHint?: ScreenRect | null;
  forClick?: boolean;
}

export interface GuideOutcome {
  x: number;
  y: number;
  w?: number;
  h?: number;
  label: string;
  source: "ax" | "vision";
  precise: boolean;
  moved: boolean;
  clicked: boolean;
  inputBlocked: boolean;
  clickSkippedImprecise: boolean;
}

export type GuideFunction = (
  query: string,
  appName: string | null,
  options: GuideOptions,
) => Promise<GuideOutcome | null | undefined>;

export type PrivacyPaneKind = "accessibility" | "automation";
export type PaneOpener = (kind: PrivacyPaneKind) => unknown;

const missingGuide: GuideFunction = async () => {
  throw new Error("pointing is not available in this window");
};

let guide: GuideFunction = missingGuide;
let paneOpener: PaneOpener = () => undefined;

export function useActionGuide(next: GuideFunction): void {
  guide = next;
}

export function usePaneOpener(next: PaneOpener): void {
  paneOpener = next;
}

export function currentGuide(): GuideFunction {
  return guide;
}

export function openPane(kind: PrivacyPaneKind): void {
  try {
    void Promise.resolve(paneOpener(kind)).catch(() => undefined);
  } catch {
    // Opening the pane is a courtesy; the spoken text already says what to do.
  }
}
