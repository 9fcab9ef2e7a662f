#pragma once

namespace merrowin::framework {
class Application;
}

namespace merrowin {

// Operations "plugin:test|..." for the e2e tests: only reachable when the app
// was started for automation (WebDriver), which already gives full control.
void install_automation_hooks(framework::Application& app);

}  // namespace merrowin
