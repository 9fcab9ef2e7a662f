#include "desktop/cursor.h"

#include "platform/input_synth.h"

namespace merrowin::desktop::cursor {

Result<CursorPos> desk_cursor_position() {
  // Answered on the UI thread, which keeps one connection of its own and never
  // borrows GDK's.
  thread_local std::unique_ptr<platform::InputSynth> source;
  if (!source) {
    auto opened = platform::open_input_synth();
    if (!opened.ok()) return fail("Cursor position unavailable");
    source = std::move(opened).value();
  }
  auto position = source->pointer_position();
  if (!position.ok()) return fail("Cursor position unavailable");
  return CursorPos{position.value().x, position.value().y};
}

}  // namespace merrowin::desktop::cursor
