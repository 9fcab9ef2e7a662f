import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { appEvents, emitAppEvent, useAppEvent, type CardSource } from "../foundation/events";
import { loadSettings } from "../foundation/settings";
import {
  applyCardAction,
  applyCardSources,
  applyCardText,
  createHideTimer,
  initialCardModel,
  type CardEntry,
  type CardModel,
} from "../features/card/cardState";
import { openCardLink } from "../features/card/links";
import { isWebAddress, parseCardMarkdown, type Segment } from "../features/card/markdown";
import { applyTheme, isDarkTheme } from "../features/settings/theme";
import {
  drawnRegionSender,
  followCompositor,
  opaqueSurface,
  roundedRectRegion,
} from "../features/windowsManager/drawnRegion";
import { hideWindow, showWindow, startDragging } from "../platform/windows";
import { LiquidGlass } from "../shared/LiquidGlass";

const cardRadius = 26;
/**
 * Room the window leaves around the panel for its shadow: a window that the panel fills edge to
 * edge cuts the shadow off. The shadow is drawn to fit that room.
 */
const shadowRoom = 12;
const panelShadow = (dark: boolean) => {
  const c = dark ? "0, 0, 0" : "24, 44, 74";
  const [near, far] = dark ? [0.4, 0.55] : [0.14, 0.3];
  return `0 1px 4px rgba(${c}, ${near}), 0 4px ${shadowRoom - 2}px -2px rgba(${c}, ${far})`;
};
// The panel is a flex column: the inner block fills what is left of it and may shrink, so the
// body below its header scrolls instead of running out of the window.
const innerStyle = {
  position: "relative",
  zIndex: 1,
  display: "flex",
  flexDirection: "column",
  flex: "1",
  minHeight: "0",
} as const;
const quiet = (p: Promise<unknown>) => void p.catch(() => {});

function Segments({ segments }: { segments: Segment[] }) {
  return (
    <>
      {segments.map((s, i) => {
        switch (s.kind) {
          case "bold":
            return <strong key={i}>{s.text}</strong>;
          case "italic":
            return <em key={i}>{s.text}</em>;
          case "code":
            return (
              <code key={i} class="mw-card-code">
                {s.text}
              </code>
            );
          case "link":
            return (
              <button
                key={i}
                type="button"
                class="mw-card-link"
                title={s.url}
                onClick={() => openCardLink(s.url)}
              >
                {s.text}
              </button>
            );
          default:
            return <span key={i}>{s.text}</span>;
        }
      })}
    </>
  );
}

function LineText({ text, partial }: { text: string; partial: boolean }) {
  const lines = useMemo(() => parseCardMarkdown(text), [text]);
  return (
    <div class="mw-card-text">
      {lines.map((line, i) => (
        <p key={i} class={line.bullet ? "mw-card-para mw-card-bullet" : "mw-card-para"}>
          {line.bullet && <span class="mw-card-bullet-dot" aria-hidden="true" />}
          <Segments segments={line.segments} />
          {partial && i === lines.length - 1 && <span class="mw-card-caret" aria-hidden="true" />}
        </p>
      ))}
    </div>
  );
}

function Entry({ entry }: { entry: CardEntry }) {
  if (entry.kind === "action") {
    const icon = entry.status === "running" ? "◌" : entry.status === "done" ? "✓" : "!";
    return (
      <div class={`mw-card-action mw-card-action-${entry.status}`} data-action-id={entry.actionId}>
        <span class="mw-card-action-icon" aria-hidden="true">
          {icon}
        </span>
        <span>
          {entry.label}
          {entry.status === "running" ? "…" : ""}
        </span>
      </div>
    );
  }
  return (
    <div
      class={`mw-card-line mw-card-line-${entry.role}`}
      data-role={entry.role}
      data-partial={entry.partial ? "true" : "false"}
    >
      <div class="mw-card-who">
        {entry.role === "assistant" && <span class="mw-card-dot" aria-hidden="true" />}
        {entry.role === "assistant" ? "Ravo" : "You"}
      </div>
      <LineText text={entry.text} partial={entry.partial} />
    </div>
  );
}

function SourceChip({ source }: { source: CardSource }) {
  const [faviconOk, setFaviconOk] = useState(true);
  const favicon = isWebAddress(source.favicon) ? source.favicon : null;
  return (
    <button
      type="button"
      class="mw-card-source"
      title={`${source.title ?? ""}\n${source.url ?? ""}`}
      onClick={() => openCardLink(source.url)}
    >
      {favicon && faviconOk ? (
        <img
          src={favicon}
          alt=""
          width={12}
          height={12}
          referrerpolicy="no-referrer"
          onError={() => setFaviconOk(false)}
        />
      ) : (
        <span aria-hidden="true">◍</span>
      )}
      <span>{source.domain || source.title}</span>
    </button>
  );
}

/** The transcript card: the running transcript, tool activity and web sources. */
export function TranscriptCard() {
  const [model, setModel] = useState<CardModel>(initialCardModel);
  const [pinned, setPinned] = useState(false);
  const [composited, setComposited] = useState<boolean | null>(null);
  const pinnedRef = useRef(false);
  pinnedRef.current = pinned;
  const dark = useMemo(() => {
    const theme = loadSettings().theme;
    applyTheme(theme);
    return isDarkTheme(theme);
  }, []);
  const body = useRef<HTMLDivElement>(null);
  const timer = useMemo(
    () =>
      createHideTimer({
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        hide: () => quiet(hideWindow()),
        pinned: () => pinnedRef.current,
      }),
    [],
  );
  const region = useMemo(() => drawnRegionSender(), []);
  const show = () => {
    timer.clear();
    quiet(showWindow());
  };

  useEffect(() => followCompositor(setComposited), []);
  useEffect(() => () => timer.clear(), []);

  const update = (next: CardModel | null) => {
    if (!next) return false;
    setModel(next);
    return true;
  };
  const modelRef = useRef(model);
  modelRef.current = model;

  useAppEvent(appEvents.cardText, ({ payload }) => {
    const next = applyCardText(modelRef.current, payload);
    if (next) show();
    update(next);
    if (next) modelRef.current = next;
  });
  useAppEvent(appEvents.cardAction, ({ payload }) => {
    const next = applyCardAction(modelRef.current, payload);
    if (next) show();
    update(next);
    if (next) modelRef.current = next;
  });
  useAppEvent(appEvents.cardSources, ({ payload }) => {
    const next = applyCardSources(modelRef.current, payload);
    if (next) show();
    update(next);
    if (next) modelRef.current = next;
  });
  useAppEvent(appEvents.cardState, ({ payload }) => {
    const session = payload?.session;
    if (session !== "turn" && session !== "live" && session !== "ended") return;
    const next = { ...modelRef.current, session };
    modelRef.current = next;
    setModel(next);
    if (session === "ended") timer.start();
    else show();
  });

  // The newest entry stays in view: every change scrolls to the bottom, and so does any later
  // change of size (the window shown again, a line re-wrapped) unless the user scrolled up.
  const stick = useRef(true);
  const toBottom = () => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    stick.current = true;
    toBottom();
  }, [model.entries, model.sources]);
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const onScroll = () => {
      stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
    };
    const follow = () => {
      if (stick.current) toBottom();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", follow);
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    sizes?.observe(el);
    for (const child of Array.from(el.children)) sizes?.observe(child);
    return () => {
      el.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", follow);
      sizes?.disconnect();
    };
  }, [model.entries]);

  // Without a compositor the window shows only the panel, cut to its rounded shape.
  useLayoutEffect(() => {
    if (composited !== false) {
      region.reset();
      return;
    }
    // The panel, with 26-point corners; its shadow needs a compositor.
    const send = () =>
      region.send(
        roundedRectRegion(
          shadowRoom,
          shadowRoom,
          window.innerWidth - 2 * shadowRoom,
          window.innerHeight - 2 * shadowRoom,
          cardRadius,
        ),
      );
    send();
    window.addEventListener("resize", send);
    return () => window.removeEventListener("resize", send);
  }, [composited, model]);

  const live = model.session === "live";
  const drag = (e: JSX.TargetedMouseEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    quiet(startDragging());
  };
  const opaque = composited === false;
  const tint = dark ? "rgba(9,20,36,0.74)" : "rgba(230,244,255,0.62)";
  return (
    <LiquidGlass
      as="section"
      className="mw-card mw-glass"
      data-window-role="card"
      data-session={model.session}
      data-pinned={pinned ? "true" : "false"}
      aria-live="polite"
      borderRadius="26px"
      blurIntensity="xl"
      finish="matte"
      glowIntensity="md"
      refraction="strong"
      shadowIntensity="lg"
      style={{
        position: "fixed",
        inset: `${shadowRoom}px`,
        overflow: "hidden",
        borderRadius: "26px",
        boxShadow: panelShadow(dark),
        background: opaque ? opaqueSurface(dark) : tint,
      }}
    >
      <div class="mw-card-inner" style={innerStyle}>
        <header class="mw-card-header" onMouseDown={drag}>
          <span class={live ? "mw-card-status mw-card-status-live" : "mw-card-status"} />
          <div class="mw-card-titles">
            <h2 class="mw-card-title">{live ? "Live with Ravo" : "Ravo"}</h2>
            <p class="mw-card-subtitle">
              {live ? "Realtime voice and live sources" : "Merrowin transcript"}
            </p>
          </div>
          {live && (
            <button
              type="button"
              class="mw-card-stop"
              title="End the conversation"
              onClick={() => quiet(emitAppEvent(appEvents.stopAll, {}))}
            >
              ■ Stop
            </button>
          )}
          <button
            type="button"
            class="mw-card-pin"
            title={pinned ? "Unpin (auto-hide when done)" : "Keep the card on screen"}
            aria-pressed={pinned}
            onClick={() => {
              if (!pinned) timer.clear();
              setPinned(!pinned);
            }}
          >
            {pinned ? "⊗" : "⊙"}
          </button>
          <button
            type="button"
            class="mw-card-close"
            title="Hide"
            onClick={() => {
              setPinned(false);
              pinnedRef.current = false;
              timer.clear();
              quiet(hideWindow());
            }}
          >
            ×
          </button>
        </header>
        <div
          class="mw-card-body"
          data-testid="card-body"
          ref={body}
          style={{ flex: "1", minHeight: "0", overflowY: "auto" }}
        >
          {model.entries.length === 0 ? (
            <div class="mw-card-empty">
              <p>Ravo is ready.</p>
              <p>Your live transcript, source checks, and tool activity appear here.</p>
            </div>
          ) : (
            model.entries.map((entry) => <Entry key={entry.id} entry={entry} />)
          )}
        </div>
        {model.sources.length > 0 && (
          <footer class="mw-card-sources">
            <h3>
              <span aria-hidden="true">◍</span> Live sources
            </h3>
            <div class="mw-card-source-list">
              {model.sources.map((s, i) => (
                <SourceChip key={`${i}-${s.url}`} source={s} />
              ))}
            </div>
          </footer>
        )}
      </div>
    </LiquidGlass>
  );
}
