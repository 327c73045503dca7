#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"

namespace vessa::channel {

// What of a program is there for debuggers only: its symbol table and debug information.
struct ProgramSymbols {
  bool Carried = false;    // a symbol table or a debug section is in the file
  std::int64_t Bytes = 0;  // their size together
};

// Looks into an ELF or Windows (PE) program for symbols and debug information a stripped release build leaves
// out (kept in a separate debug file instead). A shipped launcher carrying them is many times its size, and every
// self-update downloads all of it. An error for a file that is neither kind of program or is cut short.
Result<ProgramSymbols> programSymbols(const std::string& file);

}  // namespace vessa::channel
