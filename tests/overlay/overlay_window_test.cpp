// The overlay behaviour on a real GTK window under a real window manager,
// read back from the X server with xprop as any other client would see it.

#include <gtest/gtest.h>

#include <map>

#include "../fixtures/test_child.h"
#include "desktop/overlay.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace merrowin::desktop::overlay {
namespace {

using merrowin::testing::Child;
using merrowin::testing::wait_until;
using namespace std::chrono_literals;

class WindowsByLabel final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_latest(std::string_view, std::string) override {}
  void post_to_ui(std::function<void()> fn) override { fn(); }
  std::optional<NativeWindow> find_window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->second));
    return NativeWindow{it->second, gdk ? gdk_x11_window_get_xid(gdk) : 0};
  }
  std::map<std::string, GtkWindow*> windows;
};

std::string xprop(GtkWidget* widget) {
  const unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  Child tool({"xprop", "-id", std::to_string(id), "_NET_WM_STATE", "_NET_WM_DESKTOP", "WM_HINTS"}, true);
  std::string text, line;
  while (!(line = tool.read_line()).empty()) text += line;
  return text;
}

// On every workspace is _NET_WM_DESKTOP 0xFFFFFFFF; openbox supports no
// _NET_WM_STATE_STICKY and drops it from the state, so it is not looked for.
const char* const kFloatingState[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                      "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"};

// Floating everywhere, and taking the focus only when `focusable`: the
// overlays never take it, any other configured window keeps it.
bool has_overlay_state(const std::string& properties, bool focusable = false) {
  for (const char* part : kFloatingState) {
    if (properties.find(part) == std::string::npos) return false;
  }
  const std::string focus =
      std::string("Client accepts input or input focus: ") + (focusable ? "True" : "False");
  return properties.find(focus) != std::string::npos;
}

class OverlayWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  GtkWidget* new_window(const std::string& label) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), ("overlay-test-" + label).c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 200, 150);
    app_.windows[label] = GTK_WINDOW(w);
    created_.push_back(w);
    return w;
  }

  // The window manager answers asynchronously; pump GTK while waiting.
  bool settles(GtkWidget* w, bool expected, bool focusable = false) {
    return wait_until(
        [&] {
          while (gtk_events_pending()) gtk_main_iteration();
          return has_overlay_state(xprop(w), focusable) == expected;
        },
        5s);
  }

  void TearDown() override {
    for (GtkWidget* w : created_) gtk_widget_destroy(w);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  WindowsByLabel app_;
  std::vector<GtkWidget*> created_;
};

TEST_F(OverlayWindow, ConfiguredBeforeShowingItFloatsEverywhereWithoutFocus) {
  GtkWidget* w = new_window("overlay");
  ASSERT_TRUE(desk_configure_overlay(app_, "overlay").ok());
  gtk_widget_show_all(w);
  EXPECT_TRUE(settles(w, true)) << xprop(w);
}

TEST_F(OverlayWindow, ConfiguredWhileShownAndRepeatedStaysTheSame) {
  GtkWidget* w = new_window("overlay-2");
  gtk_widget_show_all(w);
  ASSERT_TRUE(settles(w, false));
  ASSERT_TRUE(desk_configure_overlay(app_, "overlay-2").ok());
  EXPECT_TRUE(settles(w, true)) << xprop(w);
  ASSERT_TRUE(desk_configure_overlay(app_, "overlay-2").ok());
  EXPECT_TRUE(settles(w, true)) << xprop(w);
  const std::string once = xprop(w);
  EXPECT_EQ(once.find("_NET_WM_STATE_ABOVE"), once.rfind("_NET_WM_STATE_ABOVE")) << "no state twice";
}

TEST_F(OverlayWindow, AnyOtherWindowFloatsButKeepsTheFocus) {
  // Any label will do, but only the overlays give up the keyboard: the main
  // window configured by mistake must stay usable.
  GtkWidget* w = new_window("main");
  gtk_widget_show_all(w);
  ASSERT_TRUE(settles(w, false, true));
  ASSERT_TRUE(desk_configure_overlay(app_, "main").ok());
  EXPECT_TRUE(settles(w, true, true)) << xprop(w);
}

TEST_F(OverlayWindow, AnUnknownLabelFailsAndChangesNothing) {
  GtkWidget* w = new_window("overlay");
  gtk_widget_show_all(w);
  ASSERT_TRUE(settles(w, false));
  auto result = desk_configure_overlay(app_, "overlay-4");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "window 'overlay-4' not found");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(settles(w, false)) << xprop(w);
}

}  // namespace
}  // namespace merrowin::desktop::overlay
