import { openPrivacyPane } from "../capture";
import { guideTo, type GuideOptions, type GuideResult, type ScreenRegion } from "../pointing";

// What the runner needs of the pointing guide and the permission panes. The page's own guide
// and panes are the defaults; tests hand in their own.

export type ScreenRect = ScreenRegion;
export type GuideOutcome = GuideResult;
export type { GuideOptions };

export type GuideFunction = (
  query: string,
  appName: string | null,
  options: GuideOptions,
) => Promise<GuideOutcome | null | undefined>;

export type PrivacyPaneKind = "accessibility" | "automation";
export type PaneOpener = (kind: PrivacyPaneKind) => unknown;

let guide: GuideFunction = guideTo;
let paneOpener: PaneOpener = openPrivacyPane;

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
