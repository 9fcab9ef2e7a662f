// Read both by the pages and by the build, which derives the content-security policy from them:
// the pages may reach exactly these services.

export const defaultBackendBase = "https://api.merrowin.app";
export const defaultAccountEndpoint = "https://cloud.appwrite.io/v1";
export const defaultAccountProjectId = "merrowin";
export const defaultSignInSiteBase = "https://merrowin.app";
export const realtimeSpeechOrigin = "wss://generativelanguage.googleapis.com";
