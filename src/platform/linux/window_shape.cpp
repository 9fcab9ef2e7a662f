#include "platform/window_shape.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace merrowin::platform {
namespace {

GdkScreen* screen_of(void* widget) {
  return widget ? gtk_widget_get_screen(GTK_WIDGET(widget)) : gdk_screen_get_default();
}

cairo_region_t* region_of(const std::vector<ShapeRect>& rects) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &rect);
  }
  return region;
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* changed = static_cast<std::function<void(bool)>*>(data);
  (*changed)(compositor_running(nullptr));
  (void)screen;
}

}  // namespace

bool compositor_running(void* widget) {
  GdkScreen* screen = screen_of(widget);
  if (!screen) return false;
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return gdk_screen_is_composited(screen);
  // Ask the server directly rather than trust a cached flag: the selection's
  // owner is the compositing manager, by the EWMH convention.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  std::string name = "_NET_WM_CM_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom selection = XInternAtom(xdisplay, name.c_str(), False);
  return XGetSelectionOwner(xdisplay, selection) != None;
}

void watch_compositor(std::function<void(bool)> changed) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  // GDK follows the same selection's owner through XFixes and says so with
  // "composited-changed". The callback lives as long as the process.
  auto* callback = new std::function<void(bool)>(std::move(changed));
  g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), callback);
}

void set_window_shape(void* gtk_window, const WindowShape& bounding, const WindowShape& input) {
  if (!gtk_window) return;
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  cairo_region_t* shape = bounding ? region_of(*bounding) : nullptr;
  gtk_widget_shape_combine_region(widget, shape);
  if (shape) cairo_region_destroy(shape);
  cairo_region_t* in = input ? region_of(*input) : nullptr;
  gtk_widget_input_shape_combine_region(widget, in);
  if (in) cairo_region_destroy(in);
}

}  // namespace merrowin::platform
