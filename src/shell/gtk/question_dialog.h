#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vessa::gtk {

// Shows a modal question with the buttons "Yes" and "No" (mnemonics Alt+Y and Alt+N), no default button and
// no way to dismiss it without choosing; `done` gets the chosen label once, or an empty label when the dialog
// is destroyed unanswered (its parent went away). GUI thread only.
// `parent` may be null or hidden; the dialog then stands on its own, centred.
GtkWidget* showQuestion(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void(std::string label)> done);

}  // namespace vessa::gtk
