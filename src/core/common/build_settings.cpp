// The only reader of the generated build_config.h. It is compiled once per settings library, each with its
// own generated header on its include path, so the rest of the code is built once for all of them.
#include "core/common/build_settings.h"

#include "build_config.h"

namespace vessa {

std::string_view buildChannelBaseUrl() { return build::kChannelBaseUrl; }
std::string_view buildChannelHost() { return build::kChannelHost; }
std::string_view buildGameManifestPublicKey() { return build::kGameManifestPublicKey; }
std::string_view buildLauncherManifestPublicKey() { return build::kLauncherManifestPublicKey; }
std::string_view buildCaBundle() { return build::kCaBundle; }

}  // namespace vessa
