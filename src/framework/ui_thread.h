#pragma once
// The UI thread: where GTK, WebKit and the windows live. Work from other
// threads is posted here, in the order it is posted.

#include <functional>

namespace merrowin::framework {

bool on_ui_thread();
void post_to_ui_thread(std::function<void()> fn);

}  // namespace merrowin::framework
