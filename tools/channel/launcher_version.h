#pragma once

#include <string>

#include "base/errors.h"

namespace vessa::channel {

// True for MAJOR.MINOR.PATCH: three dot-separated decimal numbers without sign, suffix or leading zero
// (a lone 0 is fine), each short enough never to wrap when compared.
bool isPlainVersion(const std::string& v);

// MAJOR.MINOR.PATCH, optionally followed by "-" and a pre-release part of dot-separated identifiers
// ("1.3.0-beta.2"): each identifier non-empty, of ASCII letters, digits and "-", a numeric one without a
// leading zero. Build data ("+...") is not accepted: launchers would not order by it.
bool isReleaseVersion(const std::string& v);

// The product version in the version record of a Windows program (the fixed part of its VS_VERSIONINFO
// resource) as MAJOR.MINOR.PATCH; the fourth number is not part of a launcher version and is dropped.
// An error names what is missing: not a Windows program, no resources, no version record, a damaged file.
Result<std::string> windowsProgramVersion(const std::string& file);

// The version a launcher program says it is: read from the version record of a Windows program, which
// cannot run here, or asked from any other program with `--version`.
Result<std::string> launcherProgramVersion(const std::string& file);

}  // namespace vessa::channel
