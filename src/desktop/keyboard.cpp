#include "desktop/keyboard.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::keyboard {

Result<void> type_text_blocking(const std::string& text, const std::optional<std::string>& target_app) { (void)text;(void)target_app; return fail("type_text_blocking is not available yet"); }
Result<void> press_key_blocking(const std::string& combo, const std::optional<std::string>& target_app) { (void)combo;(void)target_app; return fail("press_key_blocking is not available yet"); }

}  // namespace merrowin::desktop::keyboard
