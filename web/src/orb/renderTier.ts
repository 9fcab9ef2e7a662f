import { initialOrbMotion, orbUniforms } from "./orbMotion";
import { isSoftwareRendererName, orbTier, tierProbeSide, type OrbTier } from "./orbPacing";
import { OrbRenderer } from "./orbRenderer";

export interface RenderTierReading {
  tier: OrbTier;
  rendererName: string;
  /** One probe frame's time, when the renderer's name did not already tell. */
  frameMs: number | null;
}

// One reading per page: what draws WebGL does not change while the page lives.
let reading: RenderTierReading | null = null;

/**
 * How this page's pixels are drawn, measured once with `renderer` (resized for the probe) and
 * kept. The root is marked with the tier, so the page's endless CSS animations (the sky's
 * clouds, the floating pills) stand still where every frame of them is painted by the CPU.
 */
export function renderTierWith(renderer: OrbRenderer): RenderTierReading {
  if (!reading) {
    const rendererName = renderer.rendererName();
    let frameMs: number | null = null;
    // Engines that mask the renderer's name give it away by how long one frame takes. Large
    // enough that a GPU's fixed cost per frame does not pass for pixel cost.
    if (!isSoftwareRendererName(rendererName)) {
      renderer.resize(tierProbeSide, tierProbeSide, 1);
      frameMs = renderer.timeFrame(orbUniforms(initialOrbMotion()), 0, () => performance.now());
    }
    reading = {
      tier: orbTier(rendererName, frameMs, tierProbeSide * tierProbeSide),
      rendererName,
      frameMs,
    };
  }
  document.documentElement.dataset.renderTier = reading.tier;
  return reading;
}

/** For a page that shows no orb (the first-run screens): measures on a canvas of its own. */
export function markRenderTier(): void {
  if (reading) return;
  let renderer: OrbRenderer;
  try {
    renderer = new OrbRenderer(document.createElement("canvas"), false);
  } catch {
    return; // no WebGL: nothing to measure with
  }
  try {
    renderTierWith(renderer);
  } finally {
    renderer.dispose();
  }
}
