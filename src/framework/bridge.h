#pragma once
// The command bridge: a per-window user content manager that injects the
// page scripts (app origin only) and receives the pages' calls.

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace merrowin::framework {

class Application;
class Window;

// A fresh content manager for one window; the window label and its token are baked in.
WebKitUserContentManager* make_bridge_content_manager(Application& app, Window& window);


}  // namespace merrowin::framework
