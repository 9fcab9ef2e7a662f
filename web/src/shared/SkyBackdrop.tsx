/** The sky behind the full-window screens. */
export function SkyBackdrop() {
  return (
    <div class="mw-sky" aria-hidden="true">
      <div class="mw-sun" />
      <div class="mw-cloud mw-cloud-1" />
      <div class="mw-cloud mw-cloud-2" />
      <div class="mw-cloud mw-cloud-3" />
    </div>
  );
}
