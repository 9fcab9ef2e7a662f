import { render } from "preact";
import { App } from "./App";
import { windowRoute } from "./foundation/route";
import { installPageTooltips } from "./shared/pageTooltips";
import "./styles/index.css";

// The small windows' documents are already transparent (class "overlay-root"): the entry page's
// inline script marks them before the first paint.
const root = document.getElementById("root");
if (root) render(<App route={windowRoute} />, root);

// Tooltips are drawn by the page (see pageTooltips); the click-through overlays show none.
if (windowRoute !== "overlay") installPageTooltips();

// The main window's sky drifts even on screens without the orb; where the CPU paints every
// frame it must stand still, which needs the drawing tier before the orb is ever shown.
if (windowRoute === "main") {
  void import("./orb/renderTier").then((tier) => tier.markRenderTier());
}

// Under WebDriver only, and in a chunk of its own: the end-to-end tests' handle on the bundle.
if (typeof navigator !== "undefined" && navigator.webdriver) {
  void import("./automationHooks").then((hooks) => hooks.installAutomationHooks());
}
