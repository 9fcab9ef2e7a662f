import { invoke, listen, type Unlisten } from "./bridge";

// The platform plugin operations the pages use. Each is a thin typed call; callers decide what
// a refusal means for them.

export const appVersion = () => invoke<string>("plugin:app|version");

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });

/** Folders the file operations are confined to; paths are relative to the chosen folder. */
export type BaseDir = "app_config" | "app_data" | "app_local_data" | "app_cache" | "app_log";

export const fileExists = (path: string, baseDir?: BaseDir) =>
  invoke<boolean>("plugin:fs|exists", { path, base_dir: baseDir });
export const makeDir = (path: string, baseDir?: BaseDir) =>
  invoke<void>("plugin:fs|mkdir", { path, base_dir: baseDir });
export const readTextFile = (path: string, baseDir?: BaseDir) =>
  invoke<string>("plugin:fs|read_text_file", { path, base_dir: baseDir });
export const writeTextFile = (path: string, contents: string, baseDir?: BaseDir) =>
  invoke<void>("plugin:fs|write_text_file", { path, contents, base_dir: baseDir });
export interface FileStat {
  size: number;
  is_file: boolean;
  is_directory: boolean;
  modified_ms: number;
}
export const statFile = (path: string, baseDir?: BaseDir) =>
  invoke<FileStat>("plugin:fs|stat", { path, base_dir: baseDir });
/** Renames within one folder set; never replaces an existing file. */
export const renameFile = (path: string, newPath: string, baseDir?: BaseDir) =>
  invoke<void>("plugin:fs|rename", { path, new_path: newPath, base_dir: baseDir });

export const readClipboardText = () => invoke<string>("plugin:clipboard|read_text");
export const writeClipboardText = (text: string) =>
  invoke<void>("plugin:clipboard|write_text", { text });
/** The rejection of `readClipboardText` when the clipboard holds nothing at all. */
export const emptyClipboardText = "the clipboard is empty";
/** Empties the clipboard when it holds what this app put there; another program's stays. */
export const clearClipboard = () => invoke<void>("plugin:clipboard|clear");

export const isNotificationPermissionGranted = () =>
  invoke<boolean>("plugin:notification|is_permission_granted");
export const notify = (title: string, body: string) =>
  invoke<void>("plugin:notification|notify", { title, body });

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}

export const registerShortcut = (shortcut: string) =>
  invoke<void>("plugin:global-shortcut|register", { shortcut });
export const unregisterShortcut = (shortcut: string) =>
  invoke<void>("plugin:global-shortcut|unregister", { shortcut });
export const isShortcutRegistered = (shortcut: string) =>
  invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut });
/** Presses and releases of every registered shortcut arrive as one app event. */
export const onShortcut = (handler: (event: ShortcutEvent) => void): Promise<Unlisten> =>
  listen("global-shortcut", (payload) => handler(payload as ShortcutEvent));

export const restartApp = () => invoke<void>("plugin:process|restart");

/** What an update check answers; null when the running version is the newest. */
export interface UpdateInfo {
  version: string;
  date?: string | null;
  body?: string | null;
}

export const checkForUpdate = () => invoke<UpdateInfo | null>("plugin:updater|check");
export const downloadAndInstallUpdate = () => invoke<void>("plugin:updater|download_and_install");

// The sign-in record lives in the desktop's secret store, never in page storage.
export const secureStoreGet = (key: string) =>
  invoke<string | null>("plugin:secure-store|get", { key });
export const secureStoreSet = (key: string, value: string) =>
  invoke<void>("plugin:secure-store|set", { key, value });
export const secureStoreDelete = (key: string) =>
  invoke<void>("plugin:secure-store|delete", { key });
