#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

// What a later start of the launcher hands to the running one, the same for every desktop shell (each
// moves the text its own way: a Unix-domain socket, WM_COPYDATA).
namespace vessa::transport {

struct HandOver {
  std::vector<std::string> args;  // the later start's arguments, without the program name
  std::string workDir;            // its working folder
};

// The text of a hand-over: the JSON object {"args":[...],"workDir":"..."} in UTF-8, on one line.
std::string encodeHandOver(const HandOver& handOver);

// Decodes a hand-over text; anything else is an error that says what is wrong with it.
[[nodiscard]] Result<HandOver> decodeHandOver(std::string_view text);

}  // namespace vessa::transport
