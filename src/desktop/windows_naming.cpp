/*
 * Ties raw top-level windows to application names and finds the windows that a given name refers
 * to. `name_windows` resolves each process's program, looks for a desktop entry and otherwise
 * falls back to weaker names. `windows_named` then filters that result through `names_app` and
 * asks the accessibility tree only when nothing matched. Both keep the order of the windows they
 * receive, so a caller that passes them front to back can take the first result as the frontmost.
 */
#include "desktop/windows_naming.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <unistd.h>

#include "platform/accessibility_tree.h"
#include "platform/process_table.h"

namespace merrowin::desktop::windows {
namespace {

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "org.gnome.gedit" -> "gedit": WM_CLASS often carries only the last part.
std::string last_id_part(const std::string& id) {
  auto dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

// Tries the strongest evidence first: application id, then window class, then program. The result
// points into `catalog`, so it is valid only as long as that vector is unchanged.
const platform::InstalledApp* find_entry(const platform::TopLevelWindow& w, const std::string& executable,
                                         const std::vector<platform::InstalledApp>& catalog) {
  auto by = [&](auto&& matches) -> const platform::InstalledApp* {
    auto it = std::find_if(catalog.begin(), catalog.end(), matches);
    return it == catalog.end() ? nullptr : &*it;
  };
  std::string app_id = lower(w.application_id);
  std::string wm_class = lower(w.wm_class);
  std::string wm_instance = lower(w.wm_instance);
  if (!app_id.empty()) {
    if (auto* e = by([&](const auto& a) { return lower(a.id) == app_id; })) return e;
  }
  if (!wm_class.empty() || !wm_instance.empty()) {
    auto is_class = [&](const std::string& text) {
      std::string t = lower(text);
      // One of the two class strings may be empty here, so without the emptiness test an entry
      // that declares no class would match it.
      return !t.empty() && (t == wm_class || t == wm_instance);
    };
    // The whole catalog is searched for a declared class before any id is considered, so a
    // declared match wins over an earlier entry that matches by id alone.
    if (auto* e = by([&](const auto& a) { return is_class(a.startup_wm_class); })) return e;
    if (auto* e = by([&](const auto& a) { return is_class(a.id) || is_class(last_id_part(a.id)); })) return e;
  }
  if (!executable.empty()) {
    if (auto* e = by([&](const auto& a) { return a.executable == executable; })) return e;
  }
  return nullptr;
}

}  // namespace

std::string lower(std::string text) {
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which bytes outside ASCII can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<NamedWindow> name_windows(const std::vector<platform::TopLevelWindow>& windows,
                                      const std::vector<platform::InstalledApp>& catalog) {
  // Caches the program name by pid, so an app with several windows has its process looked up once.
  // A failed lookup is cached too, as an empty string.
  std::map<uint32_t, std::string> executables;
  std::vector<NamedWindow> out;
  for (const auto& w : windows) {
    NamedWindow named{w, {}, std::nullopt, {}};
    if (w.pid != 0) {
      auto [it, fresh] = executables.try_emplace(w.pid);
      if (fresh) it->second = base_name(platform::process_executable(w.pid).value_or(""));
      named.executable = it->second;
    }
    if (w.pid != 0 && w.pid == static_cast<uint32_t>(getpid())) {
      // This program's windows carry the product's name, not the program's.
      named.app_name = kOwnAppName;
    } else if (const auto* entry = find_entry(w, named.executable, catalog)) {
      named.app_name = entry->name;
      named.bundle_id = entry->id;
    } else if (!w.wm_class.empty()) {
      named.app_name = w.wm_class;
    } else {
      named.app_name = named.executable;
    }
    if (named.app_name.empty()) continue;
    out.push_back(std::move(named));
  }
  return out;
}

bool names_app(const NamedWindow& window, const std::string& name) {
  std::string wanted = lower(name);
  if (wanted.empty()) return false;
  return lower(window.app_name) == wanted || (window.bundle_id && lower(*window.bundle_id) == wanted) ||
         lower(window.window.wm_class) == wanted || lower(window.window.wm_instance) == wanted ||
         lower(window.executable) == wanted;
}

namespace {

// The processes whose accessibility name is `name` (without letter case).
std::vector<uint32_t> accessibility_processes(const std::string& name) {
  std::string wanted = lower(name);
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) {
    std::vector<uint32_t> pids;
    if (tree.session_problem()) return pids;
    auto apps = tree.applications();
    if (!apps) return pids;
    for (const auto& app : *apps)
      if (app.pid > 0 && lower(app.name) == wanted) pids.push_back(static_cast<uint32_t>(app.pid));
    return pids;
  });
}

}  // namespace

// Direct matches end the search, so accessibility names never add windows to them. An empty name
// returns nothing and skips the tree query.
std::vector<NamedWindow> windows_named(const std::vector<NamedWindow>& windows, const std::string& name) {
  std::vector<NamedWindow> out;
  for (const auto& w : windows)
    if (names_app(w, name)) out.push_back(w);
  if (!out.empty() || lower(name).empty()) return out;
  auto pids = accessibility_processes(name);
  // Windows without a known process carry pid 0 and cannot be matched this way.
  for (const auto& w : windows)
    if (w.window.pid != 0 && std::find(pids.begin(), pids.end(), w.window.pid) != pids.end()) out.push_back(w);
  return out;
}

}  // namespace merrowin::desktop::windows
