import { render } from "preact";
import { App } from "./App";
import { isSmallWindowRoute, windowRoute } from "./foundation/route";
import "./styles/index.css";

// The small windows are transparent: their pages paint only what they draw.
if (isSmallWindowRoute(windowRoute)) document.documentElement.classList.add("overlay-root");

const root = document.getElementById("root");
if (root) render(<App route={windowRoute} />, root);
