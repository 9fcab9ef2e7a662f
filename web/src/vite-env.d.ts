/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MERROWIN_BACKEND_BASE?: string;
  readonly VITE_MERROWIN_ACCOUNT_ENDPOINT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
