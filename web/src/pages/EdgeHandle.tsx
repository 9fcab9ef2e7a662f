import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { appEvents, emitAppEvent, useAppEvent } from "../foundation/events";
import type { AssistantMode } from "../foundation/records";
import { loadSettings, updateSettings, type EdgeSide } from "../foundation/settings";
import {
  createDragSnap,
  createHandleRecorder,
  createPressHandler,
  realTimers,
} from "../features/handle/press";
import { setHandleStateReader } from "../features/handle/handleState";
import { isDarkTheme } from "../features/settings/theme";
import { runVoiceTurn } from "../features/turn";
import { startRecorder, stopRecorder } from "../features/voice";
import {
  drawnRegionSender,
  elementsRegion,
  followCompositor,
  opaqueSurface,
  roundedRectRegion,
  type Region,
} from "../features/windowsManager/drawnRegion";
import { handlePlacementFromParams } from "../features/windowsManager/geometry";
import {
  hashParams,
  nearestHandleEdge,
  openOverlays,
  placeHandle,
  reopenMainWindow,
} from "../features/windowsManager/windows";
import { VoiceOrb } from "../orb/VoiceOrb";
import { onWindowMoved, startDragging } from "../platform/windows";

const modes: readonly AssistantMode[] = ["idle", "listening", "thinking", "speaking"];
const quiet = (p: Promise<unknown>) => void p.catch(() => {});
const pressAreaHeight = 124;

/** The launcher at the screen edge: hold to talk, tap to open, drag to move, Stop to end. */
export function EdgeHandle() {
  const initial = useMemo(() => handlePlacementFromParams(hashParams()), []);
  const [side, setSide] = useState<EdgeSide>(initial.side);
  const [offset, setOffset] = useState(initial.offset);
  const [mode, setMode] = useState<AssistantMode>("idle");
  const [live, setLive] = useState(false);
  const [recording, setRecording] = useState(false);
  const [composited, setComposited] = useState<boolean | null>(null);
  const dark = useMemo(() => isDarkTheme(loadSettings().theme), []);
  const offsetRef = useRef(offset);
  offsetRef.current = offset;
  const orb = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLButtonElement>(null);
  const badge = useRef<HTMLSpanElement>(null);

  const recorder = useMemo(
    () =>
      createHandleRecorder({
        openOverlays,
        startRecorder: async () => {
          await startRecorder();
          setRecording(true);
        },
        stopRecorder: () => {
          setRecording(false);
          return stopRecorder();
        },
        runVoiceTurn,
        emitMode: (m) => quiet(emitAppEvent(appEvents.mode, { mode: m })),
      }),
    [],
  );
  const snap = useMemo(
    () =>
      createDragSnap({
        timers: realTimers,
        onMoved: (handler) => onWindowMoved(handler),
        startDragging: () => startDragging(),
        nearestHandleEdge,
        placeHandle,
        store: (s, o) => updateSettings({ edgeSide: s, edgeOffset: o }),
        adopt: (s, o) => {
          setSide(s);
          setOffset(o);
        },
      }),
    [],
  );
  const press = useMemo(
    () =>
      createPressHandler({
        timers: realTimers,
        recorder,
        reopenMainWindow: () => void reopenMainWindow(),
        startDrag: () => void snap.start(),
      }),
    [],
  );

  useAppEvent(appEvents.mode, ({ payload }) => {
    if (modes.includes(payload?.mode)) setMode(payload.mode);
  });
  useAppEvent(appEvents.cardState, ({ payload }) => setLive(payload?.session === "live"));

  const active = mode !== "idle" || live;
  useEffect(() => {
    void placeHandle(side, offsetRef.current);
  }, [active, side]);

  useEffect(() => followCompositor(setComposited), []);
  useEffect(() => {
    setHandleStateReader(() => ({
      side,
      offset,
      mode,
      live,
      recording: recorder.recording,
      busy: recorder.busy,
      dragging: snap.active,
    }));
    return () => setHandleStateReader(null);
  });

  // Without a compositor a translucent pixel shows dark, not blended: the orb sits on an opaque
  // disc, the pill has no glow, and the window is cut to exactly the orb, the pill while active
  // and the badge while live, each as the page draws it (the pill's position and corners as laid
  // out, not as a transition passes through them).
  const opaque = composited === false;
  const region = useMemo(() => drawnRegionSender(), []);
  const sendRegion = useRef(() => {});
  sendRegion.current = () => {
    if (!opaque) {
      region.reset();
      return;
    }
    const shapes: Region = [];
    const disc = orb.current?.getBoundingClientRect();
    if (disc) {
      const r = Math.min(disc.width, disc.height) / 2;
      shapes.push(...roundedRectRegion(disc.left, disc.top, disc.width, disc.height, r));
    }
    shapes.push(...elementsRegion([active ? pill.current : null, live ? badge.current : null]));
    region.send(shapes);
  };
  useLayoutEffect(() => sendRegion.current());
  // The layout also moves when the window changes size (placed after the page has drawn).
  useEffect(() => {
    const resized = () => sendRegion.current();
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  const onDown = (e: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    press.down(e.screenX, e.screenY);
  };
  const onMove = (e: JSX.TargetedMouseEvent<HTMLDivElement>) => press.move(e.screenX, e.screenY);
  const onUp = (e: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (e.button === 0) press.up();
  };
  const orbSize = active ? 108 : 84;
  return (
    <div
      class="mw-handle"
      data-window-role="handle"
      data-side={side}
      data-active={active ? "true" : "false"}
      style={{ position: "fixed", inset: "0", display: "flex", flexDirection: "column" }}
    >
      <div
        class="mw-handle-press"
        title={
          live
            ? "Live conversation with Ravo · tap Stop to end · drag to move"
            : "Hold to talk · tap to open · drag to move"
        }
        style={{
          height: `${pressAreaHeight}px`,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          position: "relative",
        }}
        onMouseDown={onDown}
        onMouseMove={onMove}
        onMouseUp={onUp}
      >
        <div
          ref={orb}
          style={{
            width: `${orbSize}px`,
            height: `${orbSize}px`,
            borderRadius: "50%",
            ...(opaque ? { background: opaqueSurface(dark) } : {}),
          }}
          data-recording={recording ? "true" : "false"}
        >
          <VoiceOrb mode={mode} size={orbSize} isDark={dark} interactive={false} showGlow={false} />
        </div>
        {live && (
          <span
            ref={badge}
            class="mw-handle-live"
            style={{
              position: "absolute",
              top: "6px",
              right: "6px",
              ...(opaque ? { background: "#0a84ff", color: "#fff", boxShadow: "none" } : {}),
            }}
          >
            <span class="mw-handle-live-dot" aria-hidden="true" /> Live
          </span>
        )}
      </div>
      <button
        ref={pill}
        type="button"
        class="mw-handle-stop"
        title="Stop Ravo (ends the conversation)"
        tabIndex={active ? 0 : -1}
        style={{
          alignSelf: "center",
          opacity: active ? 1 : 0,
          transform: active ? "none" : "translateY(4px)",
          pointerEvents: active ? "auto" : "none",
          ...(opaque ? { boxShadow: "none", transition: "none" } : {}),
        }}
        onClick={() => {
          void recorder.cancel();
          quiet(emitAppEvent(appEvents.stopAll, {}));
        }}
      >
        ■ Stop
      </button>
    </div>
  );
}
