#pragma once

#include <string>
#include <vector>

namespace vessa {

// The game's executables; every search and kill before an update uses this list, in this order.
inline const std::vector<std::string> kGameWatchList = {"main.exe", "entry.vld"};

// True for the dialog answers that mean "close the game and go on".
bool isAffirmative(const std::string& answer);

}  // namespace vessa
