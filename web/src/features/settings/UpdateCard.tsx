import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../platform/bridge";
import { appVersion } from "../../platform/plugins";
import { Icon } from "../../shared/Icon";
import type { UpdateInfo } from "../mainWindow/updates";

export type UpdateCardState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "uptodate" }
  | { kind: "available"; version: string }
  | { kind: "installing" }
  | { kind: "error"; message: string };

export interface UpdateOps {
  checkForUpdate: () => Promise<UpdateInfo>;
  installUpdate: () => Promise<void>;
}

export function updateStatusText(state: UpdateCardState): string {
  switch (state.kind) {
    case "checking":
      return "Checking for updates…";
    case "uptodate":
      return "You're up to date";
    case "available":
      return `Version ${state.version} is available`;
    case "installing":
      return "Downloading & installing…";
    default:
      return "Automatic updates are on";
  }
}

export function UpdateCard({ ops }: { ops: UpdateOps }) {
  const [state, setState] = useState<UpdateCardState>({ kind: "idle" });
  const [version, setVersion] = useState("");
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(""));
  }, []);

  const check = async () => {
    setState({ kind: "checking" });
    try {
      const info = await ops.checkForUpdate();
      setState(
        info.available && info.version
          ? { kind: "available", version: info.version }
          : { kind: "uptodate" },
      );
    } catch (error) {
      setState({ kind: "error", message: errorText(error) });
    }
  };
  const install = async () => {
    setState({ kind: "installing" });
    try {
      await ops.installUpdate();
    } catch (error) {
      setState({ kind: "error", message: errorText(error) });
    }
  };
  const busy = state.kind === "checking" || state.kind === "installing";

  return (
    <div class="mw-glass mw-settings-card" data-testid="update-card">
      <div class="mw-row">
        <div class="mw-grow">
          <strong>Merrowin{version ? ` ${version}` : ""}</strong>
          <p class="mw-dim" data-testid="update-card-status">
            {updateStatusText(state)}
          </p>
        </div>
        {state.kind === "available" ? (
          <button
            type="button"
            class="mw-cta mw-small-button"
            data-testid="update-card-install"
            onClick={() => void install()}
          >
            Install &amp; Restart
          </button>
        ) : (
          <button
            type="button"
            class="mw-ghost mw-small-button"
            disabled={busy}
            data-testid="update-card-check"
            onClick={() => void check()}
          >
            <Icon name="refresh" class={state.kind === "checking" ? "mw-spin" : undefined} /> Check
          </button>
        )}
      </div>
      {state.kind === "error" && (
        <p class="mw-amber" data-testid="update-card-error">
          {state.message}
        </p>
      )}
    </div>
  );
}
