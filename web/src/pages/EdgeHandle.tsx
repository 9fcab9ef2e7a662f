import { VoiceOrb } from "../orb/VoiceOrb";
import { currentTheme } from "../shared/theme";
import { useAssistantMode } from "../shared/useAssistantMode";

/** The launcher handle at the screen edge: the orb, following the assistant's mode. */
export function EdgeHandle() {
  const { mode, level } = useAssistantMode();
  return (
    <div class="mw-handle" data-window-role="handle">
      <VoiceOrb
        mode={mode}
        level={level}
        size={84}
        isDark={currentTheme() === "dark"}
        interactive={false}
        showGlow={false}
      />
    </div>
  );
}
