#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

// One line of a response head as the server sent it (the status line or a header field), line end included
// or not.
struct HttpHeadLine {
  enum class Kind {
    Status,  // "HTTP/..." begins a response: a 1xx answer, a redirect or the final one
    Header,  // "Name: value"
    Other,   // anything else (the blank line that ends the head, a line without a colon)
  };
  Kind kind = Kind::Other;
  // For a status line: the number in the three characters after the first space; 0 when there is no space
  // or they begin with no number.
  long status = 0;
  // For a header: the name lower-cased and the value, both without surrounding blanks.
  std::string name;
  std::string value;
};

// Reads one line of a response head. Never fails: a line it cannot read is Other, or a status of 0.
HttpHeadLine parseHttpHeadLine(std::string_view line);

// Whether a redirect from the absolute URL `from` to `location` (possibly relative) stays on HTTPS on
// `host`: no other scheme, no user information, no other host. The error is the resolver's, for a location
// that names no address.
[[nodiscard]] Result<bool> redirectStaysOnHost(std::string_view from, std::string_view location, std::string_view host);

}  // namespace vessa
