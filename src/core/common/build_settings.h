#pragma once

#include <string_view>

namespace vessa {

// The build settings the launcher trusts: the update channel and its trust anchors, as configured for the
// build. They come from the one build-settings library each program links (the normal one, or the one the
// end-to-end tests build with keys made for them); nothing else reads the generated settings.

// Update channel base address: scheme, host and port, no trailing slash.
std::string_view buildChannelBaseUrl();
// The one host manifest URLs may come from; empty for none.
std::string_view buildChannelHost();
// Ed25519 public keys as 44-character standard Base64; empty when the build has none.
std::string_view buildGameManifestPublicKey();
std::string_view buildLauncherManifestPublicKey();
// A PEM bundle trusted beside the system's CAs; empty for none.
std::string_view buildCaBundle();

}  // namespace vessa
