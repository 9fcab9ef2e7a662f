import { render } from "preact";
import { App } from "./App";
import { isSmallWindowRoute, windowRoute } from "./foundation/route";
import "./styles/index.css";

// The small windows are transparent: their pages paint only what they draw.
if (isSmallWindowRoute(windowRoute)) document.documentElement.classList.add("overlay-root");

const root = document.getElementById("root");
if (root) render(<App route={windowRoute} />, root);

// Under WebDriver only, and in a chunk of its own: the end-to-end tests' handle on the bundle.
if (typeof navigator !== "undefined" && navigator.webdriver) {
  void import("./automationHooks").then((hooks) => hooks.installAutomationHooks());
}
