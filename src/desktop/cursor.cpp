#include "desktop/cursor.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::cursor {

Result<void> desk_start_cursor_stream(const AppHandlePtr& app) { (void)app; return fail("desk_start_cursor_stream is not available yet"); }
Result<CursorPos> desk_cursor_position() {  return fail("desk_cursor_position is not available yet"); }

}  // namespace merrowin::desktop::cursor
