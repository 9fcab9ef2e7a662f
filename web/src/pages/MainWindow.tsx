import { useEffect, useState } from "preact/hooks";
import { appVersion } from "../platform/plugins";
import { VoiceOrb } from "../orb/VoiceOrb";
import { SkyBackdrop } from "../shared/SkyBackdrop";
import { currentTheme } from "../shared/theme";
import { useAssistantMode } from "../shared/useAssistantMode";

const modeWords = {
  idle: "Idle",
  listening: "Listening",
  thinking: "Thinking",
  speaking: "Speaking",
} as const;

/** The main window until its screens (sign-in, assistant, settings) are part of the build. */
export function MainWindow() {
  const { mode, level } = useAssistantMode();
  const [version, setVersion] = useState<string | null>(null);
  const dark = currentTheme() === "dark";

  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(null));
  }, []);

  return (
    <main class="mw-main" data-window-role="main">
      <SkyBackdrop />
      <div class="mw-main-column mw-fade-up">
        <img
          class="mw-main-emblem"
          src={dark ? "/brand/emblem-neon.png" : "/brand/emblem-black.png"}
          alt=""
          width={56}
          height={53}
        />
        <h1 class="mw-hero-title">Merrowin</h1>
        <VoiceOrb mode={mode} level={level} size={200} isDark={dark} interactive={false} />
        <p class="mw-main-status" role="status">
          {modeWords[mode]}
        </p>
        <div class="mw-glass mw-main-note">
          <p>Ravo's assistant screens are not part of this build yet.</p>
          {version && <p class="mw-main-version">Version {version}</p>}
        </div>
      </div>
    </main>
  );
}
