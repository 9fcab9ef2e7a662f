export type WindowRoute = "main" | "overlay" | "handle" | "card";

// Prefix tests: the handle's address carries its side and offset after the route.
const smallWindowRoutes: ReadonlyArray<readonly [string, WindowRoute]> = [
  ["#/overlay", "overlay"],
  ["#/handle", "handle"],
  ["#/card", "card"],
];

export function parseWindowRoute(hash: string): WindowRoute {
  for (const [prefix, route] of smallWindowRoutes) {
    if (hash.startsWith(prefix)) return route;
  }
  return "main";
}

export function isSmallWindowRoute(route: WindowRoute): boolean {
  return route !== "main";
}

/** Query parameters of a location hash: the text after its first "?", trimmed. */
export function hashParams(hash: string): URLSearchParams {
  const mark = hash.indexOf("?");
  return new URLSearchParams(mark < 0 ? "" : hash.slice(mark + 1).trim());
}

/** Decided once, when the script starts. */
export const windowRoute: WindowRoute =
  typeof location === "undefined" ? "main" : parseWindowRoute(location.hash);
