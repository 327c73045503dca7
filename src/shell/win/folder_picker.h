#pragma once

#include <windows.h>

#include <string>

#include "base/errors.h"

namespace vessa::win {

// Shows the system's folder chooser (IFileOpenDialog with FOS_PICKFOLDERS), modal to `owner`, starting in
// `startIn` when it exists. The chosen folder, an empty text when the player cancelled, or an error when the
// dialog cannot be made. GUI thread only: it runs the dialog's own message loop until answered.
Result<std::string> pickFolderModal(HWND owner, const std::string& title, const std::string& startIn);

}  // namespace vessa::win
