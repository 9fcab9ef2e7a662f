#include "framework/ui_thread.h"

#include <glib.h>

namespace merrowin::framework {

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_to_ui_thread(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // Default priority, not idle: replies and events must not wait behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace merrowin::framework
