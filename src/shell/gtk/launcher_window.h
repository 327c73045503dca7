#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace vessa::gtk {

inline constexpr char kWindowTitle[] = "Vessa Launcher";
inline constexpr int kWindowWidth = 700;
inline constexpr int kWindowHeight = 600;

// The launcher's window around `content`: titled, 700 x 600 and not resizable (minimum = maximum), centred,
// an ordinary frame on a black background, with the icon from `iconPng`. What its close button does is
// the shell's business (GtkShell). GUI thread only; the window is not shown yet.
GtkWindow* createLauncherWindow(GtkWidget* content, std::string_view iconPng);

// The icon decoded from PNG bytes, or null when they do not decode.
GdkPixbuf* pixbufFromPng(std::string_view png);

}  // namespace vessa::gtk
