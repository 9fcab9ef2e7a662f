/**
 * The click-through overlay over a whole display. Until the buddy is part of the build it shows
 * nothing: the window must never hide or block what lies under it.
 */
export function OverlayBuddy() {
  return (
    <div class="mw-overlay" data-window-role="overlay">
      <span class="mw-visually-hidden">Merrowin Buddy</span>
    </div>
  );
}
