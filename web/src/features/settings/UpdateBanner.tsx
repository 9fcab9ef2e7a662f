import { Icon } from "../../shared/Icon";

export interface UpdateBannerProps {
  version: string | null | undefined;
  installing: boolean;
  error: string | null;
  onInstall: () => void;
  onDismiss: () => void;
}

export function bannerTexts({
  version,
  installing,
  error,
}: Pick<UpdateBannerProps, "version" | "installing" | "error">) {
  if (installing) {
    return {
      title: version ? `Updating to ${version}…` : "Updating Merrowin…",
      body: "Merrowin restarts by itself in a few seconds. Nothing to do.",
    };
  }
  return {
    title: error ? "Automatic update failed" : "A new version of Merrowin is ready",
    body:
      error ??
      (version
        ? `Update to ${version}, installs in seconds.`
        : "Install the latest update in seconds."),
  };
}

/** The strip under the drag strip while an update was found at start. */
export function UpdateBanner(props: UpdateBannerProps) {
  const { title, body } = bannerTexts(props);
  return (
    <div class="mw-update-banner mw-glass" role="status" data-testid="update-banner">
      <span class="mw-icon-badge mw-icon-badge-on">
        <Icon name="sparkle" />
      </span>
      <div class="mw-update-text">
        <strong data-testid="update-banner-title">{title}</strong>
        <span
          class={props.error && !props.installing ? "mw-amber" : "mw-dim"}
          data-testid="update-banner-body"
        >
          {body}
        </span>
      </div>
      {props.installing ? (
        <span class="mw-update-installing">
          <Icon name="loader" class="mw-spin" /> Installing…
        </span>
      ) : (
        <>
          <button
            type="button"
            class="mw-cta mw-small-button"
            data-testid="update-banner-install"
            onClick={props.onInstall}
          >
            Install &amp; Restart
          </button>
          <button
            type="button"
            class="mw-icon-button"
            title="Dismiss"
            data-testid="update-banner-dismiss"
            onClick={props.onDismiss}
          >
            <Icon name="close" />
          </button>
        </>
      )}
    </div>
  );
}
