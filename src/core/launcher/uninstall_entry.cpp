#include "core/launcher/uninstall_entry.h"

#include "core/common/paths.h"
#include "platform/registry.h"

namespace vessa {

namespace {
// The same folder as Windows compares them: letter case and the spelling of separators aside.
bool samePath(const std::string& a, const std::string& b) { return pathWithin(a, b, true) && pathWithin(b, a, true); }
}  // namespace

Error updateUninstallEntryVersion(const std::string& installDir, const std::string& version) {
  auto key = platform::RegistryKey::openCurrentUser(kUninstallEntryKey);
  if (key.err) return {};  // not installed by the setup program (a portable copy, or Linux)
  auto values = key.value.values();
  if (values.err) return wrap("read the uninstall entry", values.err);
  key.value.close();
  auto location = values.value.find("InstallLocation");
  if (location == values.value.end() || location->second.type != platform::RegistryValue::Type::String ||
      !samePath(installDir, location->second.text)) {
    return {};
  }
  auto entry = platform::RegistryKey::createCurrentUser(kUninstallEntryKey);
  if (entry.err) return wrap("open the uninstall entry", entry.err);
  if (Error err = entry.value.setString("DisplayVersion", version)) return wrap("write the uninstall entry", err);
  return {};
}

}  // namespace vessa
