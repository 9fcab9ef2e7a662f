// Tooltips drawn by the page instead of the engine. The engine's own tooltip is a separate
// window under the pointer: it takes the click meant for whatever lies beneath it, and when the
// element it belongs to goes away (the Stop button after a click) it stays until the pointer
// moves off it. The page's tooltip never takes the pointer and goes as soon as the pointer
// leaves its element, the element goes, or the user clicks, types or scrolls.
//
// Elements keep writing `title`; the page takes each one as `data-tip` before the engine can show
// it: those in the document at the start, any title written later on an element in place, and
// the titles of an element put in later as soon as the pointer comes over it (the engine reads
// the hovered element's title only once the page has handled that pointer move). An element
// with no text of its own keeps the words as its accessible name; one not yet hovered keeps its
// title, which names it as well.
//
// Elements put in or taken out are watched only while a tip is pending or shown: an observer of
// the document's children holds every removed subtree in its records until the engine's collector
// frees them, and the collector does not count that memory, so a page that changes screens would
// climb for minutes.

export const tipDelayMs = 450;
const tipGap = 6;
const viewportMargin = 4;

/** Marks an aria-label this module wrote, so a changed title updates it. */
const ownLabel = "data-tip-label";

function adopt(element: Element): void {
  const title = element.getAttribute("title");
  if (title === null) return;
  element.removeAttribute("title");
  if (title === "") {
    element.removeAttribute("data-tip");
    return;
  }
  element.setAttribute("data-tip", title);
  const labelIsOurs = element.hasAttribute(ownLabel);
  const hasOwnText = (element.textContent ?? "").trim() !== "";
  if (labelIsOurs || (!element.hasAttribute("aria-label") && !hasOwnText)) {
    element.setAttribute("aria-label", title);
    element.setAttribute(ownLabel, "");
  }
}

function adoptAll(root: ParentNode): void {
  if (root instanceof Element) adopt(root);
  root.querySelectorAll("[title]").forEach(adopt);
}

/** Where the tip goes: under its element, else over it; always inside the window. */
export function tipPosition(
  anchor: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const centred = anchor.left + anchor.width / 2 - tip.width / 2;
  const left = Math.max(
    viewportMargin,
    Math.min(centred, viewport.width - tip.width - viewportMargin),
  );
  const below = anchor.top + anchor.height + tipGap;
  const above = anchor.top - tipGap - tip.height;
  const top =
    below + tip.height <= viewport.height - viewportMargin || above < viewportMargin
      ? below
      : above;
  return { left, top: Math.max(viewportMargin, top) };
}

/** Turns every `title` of the document into a page-drawn tooltip; returns the undo. */
export function installPageTooltips(doc: Document = document): () => void {
  const view = doc.defaultView;
  if (!view || !doc.body) return () => undefined;
  const tip = doc.createElement("div");
  tip.setAttribute("role", "tooltip");
  tip.setAttribute("data-testid", "page-tooltip");
  tip.className = "mw-page-tip";
  Object.assign(tip.style, {
    position: "fixed",
    zIndex: "2147483647",
    pointerEvents: "none",
    display: "none",
    maxWidth: `min(280px, calc(100vw - ${2 * viewportMargin}px))`,
    padding: "5px 9px",
    borderRadius: "8px",
    font: "12px/1.35 system-ui, sans-serif",
    whiteSpace: "pre-line",
    color: "#f4f8ff",
    background: "rgba(16, 27, 46, 0.94)",
    boxShadow: "0 4px 14px rgba(0, 0, 0, 0.3)",
  } satisfies Partial<CSSStyleDeclaration>);
  doc.body.appendChild(tip);

  let anchor: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  // Watches the document's children only while a tip is pending or shown: when its element
  // goes, the tip goes.
  const removals = new view.MutationObserver(() => {
    if (anchor && !anchor.isConnected) hide();
  });
  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (anchor) removals.disconnect();
    anchor = null;
    tip.style.display = "none";
  };
  const show = () => {
    timer = null;
    const text = anchor?.getAttribute("data-tip");
    if (!anchor || !anchor.isConnected || !text) return hide();
    tip.textContent = text;
    tip.style.display = "block";
    const place = tipPosition(
      anchor.getBoundingClientRect(),
      { width: tip.offsetWidth, height: tip.offsetHeight },
      { width: view.innerWidth, height: view.innerHeight },
    );
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
  };

  const onOver = (event: Event) => {
    const over = event.target instanceof Element ? event.target : null;
    for (let el = over; el; el = el.parentElement) adopt(el);
    const target = over?.closest("[data-tip]") ?? null;
    if (target === anchor) return;
    hide();
    if (!target) return;
    anchor = target;
    removals.observe(doc.documentElement, { subtree: true, childList: true });
    timer = setTimeout(show, tipDelayMs);
  };
  const onOut = (event: Event) => {
    if (!anchor) return;
    const next = (event as MouseEvent).relatedTarget;
    if (next instanceof Node && anchor.contains(next)) return;
    hide();
  };

  adoptAll(doc);
  // Attribute records name only their element, which is in the document: nothing is held.
  const titles = new view.MutationObserver((records) => {
    for (const record of records) adopt(record.target as Element);
  });
  titles.observe(doc.documentElement, {
    subtree: true,
    attributes: true,
    attributeFilter: ["title"],
  });

  const hiders = ["pointerdown", "keydown", "wheel", "scroll", "blur"] as const;
  doc.addEventListener("pointerover", onOver, true);
  doc.addEventListener("pointerout", onOut, true);
  doc.documentElement.addEventListener("pointerleave", hide);
  for (const name of hiders) view.addEventListener(name, hide, true);
  return () => {
    hide();
    titles.disconnect();
    doc.removeEventListener("pointerover", onOver, true);
    doc.removeEventListener("pointerout", onOut, true);
    doc.documentElement.removeEventListener("pointerleave", hide);
    for (const name of hiders) view.removeEventListener(name, hide, true);
    tip.remove();
  };
}
