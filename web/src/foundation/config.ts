import {
  defaultAccountEndpoint,
  defaultAccountProjectId,
  defaultBackendBase,
  defaultSignInSiteBase,
  realtimeSpeechOrigin,
} from "./serviceDefaults";

// Build settings: set at build time through Vite's environment (see README), never by the user.
// Every page module takes service addresses from here and nowhere else.

/** The maker's backend; also forced into the settings on every load. */
export const backendBase: string = import.meta.env.VITE_MERROWIN_BACKEND_BASE || defaultBackendBase;

/** Regional endpoint of the hosted account service. */
export const accountEndpoint: string =
  import.meta.env.VITE_MERROWIN_ACCOUNT_ENDPOINT || defaultAccountEndpoint;

/** The account service's project id. */
export const accountProjectId: string = defaultAccountProjectId;

/** The maker's site with the browser sign-in pages ("/login", "/signup"). */
export const signInSiteBase: string = defaultSignInSiteBase;

/** The realtime speech model service (WebSocket origin). */
export const realtimeSpeechBase: string = realtimeSpeechOrigin;
