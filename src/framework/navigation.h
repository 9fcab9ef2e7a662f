#pragma once
// Keeps app windows on the app's own pages: navigation elsewhere is refused
// and links to other addresses go to the link opener instead.

#include <string_view>

namespace merrowin::framework {

class Application;
class Window;

bool is_app_url(const Application& app, std::string_view url);
void attach_navigation_guard(Application& app, Window& window);

}  // namespace merrowin::framework
