import {
  defaultAccountEndpoint,
  defaultAccountProjectId,
  defaultBackendBase,
  defaultSignInSiteBase,
  realtimeSpeechOrigin,
} from "./serviceDefaults";

// Build settings: set at build time through Vite's environment (see README), never by the user.
// Every page module takes service addresses from here and nowhere else.

/**
 * The stand-in build only (Vite mode "stand-ins"): the loopback address of the local stand-in
 * for every hosted service, which the app's `--service-base` option hands to each page before
 * its bundle runs. Production bundles do not contain this lookup.
 */
function standInBase(): string | null {
  if (import.meta.env.MODE !== "stand-ins") return null;
  const value: unknown = (globalThis as { __MERROWIN_SERVICE_BASE__?: unknown })
    .__MERROWIN_SERVICE_BASE__;
  return typeof value === "string" && /^http:\/\/127\.0\.0\.1:\d{1,5}$/.test(value) ? value : null;
}

const standIn = standInBase();

/** The maker's backend; also forced into the settings on every load. */
export const backendBase: string =
  standIn ?? (import.meta.env.VITE_MERROWIN_BACKEND_BASE || defaultBackendBase);

/** Regional endpoint of the hosted account service. */
export const accountEndpoint: string = standIn
  ? `${standIn}/v1`
  : import.meta.env.VITE_MERROWIN_ACCOUNT_ENDPOINT || defaultAccountEndpoint;

/** The account service's project id. */
export const accountProjectId: string = defaultAccountProjectId;

/** The maker's site with the browser sign-in pages ("/login", "/signup"). */
export const signInSiteBase: string = standIn ?? defaultSignInSiteBase;

/** The realtime speech model service (WebSocket origin). */
export const realtimeSpeechBase: string = standIn
  ? standIn.replace(/^http:/, "ws:")
  : realtimeSpeechOrigin;
