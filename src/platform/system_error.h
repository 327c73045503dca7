#pragma once

#include "base/errors.h"

namespace vessa::platform {

// The system's error number as an Error whose text is the system's own phrase in lower case
// ("permission denied", "no such file or directory"). A full disk or quota and a refused access get their
// kind (DiskFull, Permission).
Error systemError(int code);

// The last system error of the calling thread.
Error lastSystemError();

}  // namespace vessa::platform
