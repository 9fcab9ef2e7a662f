#pragma once
// Lets WebKitWebDriver drive the app like a WebKitGTK browser (started with --automation).

typedef struct _WebKitWebContext WebKitWebContext;

namespace merrowin::framework {

class Application;

void enable_automation(Application& app, WebKitWebContext* context);

}  // namespace merrowin::framework
