#include "shell/gtk/launcher_window.h"

#include "shell/gtk/gobject_ptr.h"

namespace vessa::gtk {

GdkPixbuf* pixbufFromPng(std::string_view png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  if (!ok) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

namespace {

// Without a window manager (or with one that ignores size hints) a resize still reaches the window;
// it goes straight back to the fixed size.
gboolean keepFixedSize(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  if (event->width != kWindowWidth || event->height != kWindowHeight) {
    // Straight to the window system: GTK takes an unrequested size as the new one and would not undo it.
    if (GdkWindow* w = gtk_widget_get_window(widget)) gdk_window_resize(w, kWindowWidth, kWindowHeight);
  }
  return FALSE;
}

}  // namespace

GtkWindow* createLauncherWindow(GtkWidget* content, std::string_view iconPng) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  gtk_widget_set_size_request(content, kWindowWidth, kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = kWindowWidth;
  geometry.min_height = geometry.max_height = kWindowHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, TRUE);

  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (GObjectPtr<GdkPixbuf> icon{pixbufFromPng(iconPng)}) {
    gtk_window_set_icon(window, icon.get());
    gtk_window_set_default_icon(icon.get());
  }

  g_signal_connect(window, "configure-event", G_CALLBACK(keepFixedSize), nullptr);
  gtk_container_add(GTK_CONTAINER(window), content);
  return window;
}

}  // namespace vessa::gtk
