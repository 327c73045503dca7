/*
 * Stores the text of the VESSA_LAUNCHER_VERSION macro in a constant array.
 */
#include "core/app/app.h"
#include "vessa_version.h"

namespace vessa {

const char kLauncherVersion[] = VESSA_LAUNCHER_VERSION;

}  // namespace vessa
