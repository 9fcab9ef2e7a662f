import { useEffect, useState } from "preact/hooks";
import { permissionGuidance, usePermissionGuidanceOpener, type PermissionKind } from "../capture";
import { Icon } from "../../shared/Icon";
import type { PermissionMap } from "./flow";
import { permissionRows } from "./permissionRows";

export interface PermissionListProps {
  statuses: PermissionMap;
  onGrant: (kind: PermissionKind) => void;
  long?: boolean;
  /** Entrance delays for the onboarding step. */
  staggered?: boolean;
  testIdPrefix: string;
  /** The row the user was sent here for, marked from the start. */
  attention?: PermissionKind | null;
}

/**
 * The five permission rows. A row that is not granted also says how to provide it on this
 * desktop; "Grant" does what the app can do itself (session accessibility, speech consent).
 */
export function PermissionList({
  statuses,
  onGrant,
  long,
  staggered,
  testIdPrefix,
  attention = null,
}: PermissionListProps) {
  const [highlighted, setHighlighted] = useState<PermissionKind | null>(attention);
  useEffect(() => {
    usePermissionGuidanceOpener((kind) => setHighlighted(kind));
    return () => usePermissionGuidanceOpener(null);
  }, []);

  return (
    <ul class="mw-permission-list">
      {permissionRows.map((row, index) => {
        const granted = statuses[row.id] === "granted";
        return (
          <li
            key={row.id}
            class={`mw-permission-row mw-glass${staggered ? " mw-fade-up" : ""}${highlighted === row.id ? " mw-permission-attention" : ""}`}
            style={staggered ? { animationDelay: `${80 + 70 * index}ms` } : undefined}
            data-testid={`${testIdPrefix}-${row.id}`}
            data-status={statuses[row.id]}
          >
            <div class="mw-permission-main">
              <span class={`mw-icon-badge${granted ? " mw-icon-badge-on" : ""}`}>
                <Icon name={row.icon} size={18} />
              </span>
              <div class="mw-permission-text">
                <strong>{row.label}</strong>
                <span class="mw-dim">{long ? row.longHint : row.hint}</span>
              </div>
              {granted ? (
                <span class="mw-granted mw-neon">
                  <Icon name="check" /> Granted
                </span>
              ) : (
                <button
                  type="button"
                  class="mw-ghost mw-small-button"
                  onClick={() => onGrant(row.id)}
                >
                  Grant
                </button>
              )}
            </div>
            {!granted && <p class="mw-permission-guidance">{permissionGuidance[row.id]}</p>}
          </li>
        );
      })}
    </ul>
  );
}
