import { errorText } from "../../platform/bridge";
import type { UpdateInfo as FeedUpdate } from "../../platform/plugins";

// The update operations shared by the main window (check at start, install at once) and the
// Settings card. The updater plugin reads the signed feed and refuses any package whose
// signature does not match the compiled-in key; these functions only sequence it.

export interface UpdateInfo {
  available: boolean;
  version?: string;
  currentVersion?: string;
}

export interface UpdateFacility {
  check: () => Promise<FeedUpdate | null>;
  downloadAndInstall: () => Promise<void>;
  restart: () => Promise<void>;
  currentVersion: () => Promise<string>;
  notificationsAllowed: () => Promise<boolean>;
  notify: (title: string, body: string) => Promise<void>;
  log: (...parts: unknown[]) => void;
}

export function createUpdates(facility: UpdateFacility) {
  let bootCheck: Promise<UpdateInfo> | null = null;
  let found: FeedUpdate | null = null;

  async function notifyIfAllowed(title: string, body: string): Promise<void> {
    try {
      if (await facility.notificationsAllowed()) await facility.notify(title, body);
    } catch {
      // a notification is a courtesy
    }
  }

  async function currentVersion(): Promise<string | undefined> {
    try {
      return await facility.currentVersion();
    } catch {
      return undefined;
    }
  }

  /** A fresh check; remembers what it found. Failures reach the caller. */
  async function checkForUpdate(): Promise<UpdateInfo> {
    const update = await facility.check();
    found = update && typeof update.version === "string" ? update : null;
    if (!found) return { available: false };
    return { available: true, version: found.version, currentVersion: await currentVersion() };
  }

  /** Runs once per page; later calls give the first result. */
  function bootUpdateCheck(): Promise<UpdateInfo> {
    bootCheck ??= (async () => {
      try {
        const info = await checkForUpdate();
        if (info.available) {
          void notifyIfAllowed(
            "Merrowin update available",
            `Version ${info.version} is ready. Install it right from Merrowin.`,
          );
        }
        return info;
      } catch (error) {
        facility.log("[updater] boot check failed:", errorText(error));
        return { available: false };
      }
    })();
    return bootCheck;
  }

  /** Installs the remembered update (checking first when none is), then restarts the app. */
  async function installUpdate(): Promise<void> {
    if (!found) {
      const info = await checkForUpdate();
      if (!info.available) throw new Error("No update is available.");
    }
    await facility.downloadAndInstall();
    await facility.restart();
  }

  return { bootUpdateCheck, checkForUpdate, installUpdate, notifyIfAllowed };
}
