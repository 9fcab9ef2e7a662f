import { defaultAccountEndpoint, defaultBackendBase } from "./serviceDefaults";

// Build settings: set at build time through Vite's environment (see README), never by the user.

/** The maker's backend; also forced into the settings on every load. */
export const backendBase: string = import.meta.env.VITE_MERROWIN_BACKEND_BASE || defaultBackendBase;

/** Regional endpoint of the hosted account service. */
export const accountEndpoint: string =
  import.meta.env.VITE_MERROWIN_ACCOUNT_ENDPOINT || defaultAccountEndpoint;
