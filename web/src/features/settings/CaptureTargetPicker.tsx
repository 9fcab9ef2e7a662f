import { useEffect, useRef, useState } from "preact/hooks";
import { deskCaptureTargetThumbnail, deskListCaptureTargets } from "../../foundation/desk";
import type { CaptureTargetInfo } from "../../foundation/records";
import { loadCaptureTarget, type CaptureTarget } from "../../foundation/settings";
import { Icon } from "../../shared/Icon";
import { LiquidGlass } from "../../shared/LiquidGlass";
import { setCaptureTarget } from "../capture";
import { buildTiles, tileKey, tileSelected, type TargetTile } from "./pickerTiles";

export const listFailedText =
  "Couldn't list your windows. Make sure Merrowin can capture the screen (an X11 session).";

export interface CaptureTargetPickerProps {
  onClose: () => void;
  onPicked: (target: CaptureTarget) => void;
}

/** The modal that chooses what Ravo looks at. */
export function CaptureTargetPicker({ onClose, onPicked }: CaptureTargetPickerProps) {
  const [targets, setTargets] = useState<CaptureTargetInfo[]>([]);
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [current, setCurrent] = useState<CaptureTarget>(() => loadCaptureTarget());
  const generation = useRef(0);

  const load = async () => {
    const mine = ++generation.current;
    setError(null);
    setLoading(true);
    try {
      const listed = await deskListCaptureTargets();
      if (mine !== generation.current) return;
      setTargets(listed);
      setLoaded(true);
      for (const target of listed) {
        deskCaptureTargetThumbnail(target.kind, target.id).then(
          (thumb) => {
            if (mine !== generation.current || !thumb) return;
            const address = `data:${thumb.mime_type};base64,${thumb.data}`;
            setThumbs((previous) => ({ ...previous, [tileKey(target.kind, target.id)]: address }));
          },
          () => undefined,
        );
      }
    } catch {
      if (mine === generation.current) setError(listFailedText);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  };

  useEffect(() => {
    void load();
    return () => {
      generation.current += 1;
    };
  }, []);

  const pick = (target: CaptureTarget) => {
    setCaptureTarget(target);
    setCurrent(target);
    onPicked(target);
    onClose();
  };

  const { screens, windows } = buildTiles(targets);
  const tile = (item: TargetTile) => {
    const selected = tileSelected(item, current);
    const thumb = thumbs[tileKey(item.kind, item.id)];
    return (
      <button
        type="button"
        key={tileKey(item.kind, item.id)}
        class={`mw-target-tile${selected ? " mw-target-tile-selected" : ""}`}
        data-testid={`capture-tile-${item.kind}-${item.id}`}
        onClick={() => pick(item.pick)}
      >
        <span class="mw-target-thumb">
          {thumb ? (
            <img src={thumb} alt="" />
          ) : (
            <Icon name={item.kind === "display" ? "monitor" : "window"} size={26} />
          )}
          {selected && (
            <span class="mw-voice-check">
              <Icon name="check" size={12} />
            </span>
          )}
        </span>
        <span class="mw-target-title">
          <Icon name={item.kind === "display" ? "monitor" : "window"} size={13} /> {item.title}
        </span>
        {item.subtitle && <span class="mw-dim mw-target-subtitle">{item.subtitle}</span>}
      </button>
    );
  };

  return (
    <div class="mw-modal-backdrop" onClick={onClose} data-testid="capture-target-picker">
      <LiquidGlass
        blurIntensity="xl"
        shadowIntensity="lg"
        className="mw-picker"
        onClick={(event: Event) => event.stopPropagation()}
      >
        <header class="mw-row mw-picker-header">
          <Icon name="monitor" />
          <strong class="mw-grow">What should Ravo look at?</strong>
          <button
            type="button"
            class="mw-icon-button"
            title="Refresh"
            disabled={loading}
            onClick={() => void load()}
          >
            <Icon name="refresh" class={loading ? "mw-spin" : undefined} />
          </button>
          <button type="button" class="mw-icon-button" title="Close" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div class="mw-picker-body">
          <button
            type="button"
            class={`mw-auto-row${current.mode === "auto" ? " mw-target-tile-selected" : ""}`}
            data-testid="capture-auto"
            onClick={() => pick({ mode: "auto" })}
          >
            <Icon name="sparkle" />
            <span class="mw-grow">
              <strong>Auto: follow the front window</strong>
              <span class="mw-dim">Ravo looks at whatever app you're using (recommended)</span>
            </span>
            {current.mode === "auto" && <Icon name="check" class="mw-neon" />}
          </button>
          {error && <p class="mw-amber">{error}</p>}
          {screens.length > 0 && (
            <>
              <h3 class="mw-section-heading">Screens</h3>
              <div class="mw-tile-grid">{screens.map(tile)}</div>
            </>
          )}
          {windows.length > 0 && (
            <>
              <h3 class="mw-section-heading">Windows</h3>
              <div class="mw-tile-grid">{windows.map(tile)}</div>
            </>
          )}
          {loaded && !loading && !error && targets.length === 0 && (
            <p class="mw-dim">No windows found.</p>
          )}
        </div>
      </LiquidGlass>
    </div>
  );
}
