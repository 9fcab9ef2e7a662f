import { render } from "preact";
import { App } from "./App";
import { windowRoute } from "./foundation/route";
import "./styles/index.css";

// The small windows' documents are already transparent (class "overlay-root"): the entry page's
// inline script marks them before the first paint.
const root = document.getElementById("root");
if (root) render(<App route={windowRoute} />, root);

// Under WebDriver only, and in a chunk of its own: the end-to-end tests' handle on the bundle.
if (typeof navigator !== "undefined" && navigator.webdriver) {
  void import("./automationHooks").then((hooks) => hooks.installAutomationHooks());
}
