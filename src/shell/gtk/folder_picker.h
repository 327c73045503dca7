#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vessa::gtk {

// Shows the desktop's own folder chooser (a portal where one runs, else GTK's dialog), modal to `parent`,
// starting in `startIn` when it exists; `done` gets the chosen folder once, or an empty text when the player
// cancelled. GUI thread only.
void showFolderPicker(GtkWindow* parent, const std::string& title, const std::string& startIn,
                      std::function<void(std::string folder)> done);

}  // namespace vessa::gtk
