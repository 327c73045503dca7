// The registry key file the game settings live in on this platform: read, then a value set beside what
// was there, which must keep every other value.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/registry.h"

// A key file that cannot be opened or listed ends the run early, leaving nothing to compare.
// Otherwise the values are listed before and after one write and matched by name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  // The static initializer runs once per process, so the variable is set before the first registry
  // call below and stays the same for later inputs.
  static const bool configured = [] {
    ::setenv("XDG_CONFIG_HOME", fuzz::scratchRoot().c_str(), 1);
    return true;
  }();
  (void)configured;
  const std::string key = "Software\\Vessa\\Fuzz";
  fuzz::writeBytes(platform::registryKeyFile(key), fuzz::asText(data, size));
  auto opened = platform::RegistryKey::openCurrentUser(key);
  if (opened.err) return 0;
  auto before = opened.value.values();
  if (before.err) return 0;
  auto writable = platform::RegistryKey::createCurrentUser(key);
  if (writable.err) return 0;
  if (writable.value.setString("FuzzAdded", "v\"\\\xc3\xa9")) return 0;
  auto after = writable.value.values();
  fuzz::check(!after.err, "a key written by us reads back", after.err.text());
  for (const auto& [name, v] : before.value) {
    // The input may already hold this name, and setString replaces that value, so it is exempt
    // from the comparison.
    if (name == "FuzzAdded") continue;
    auto it = after.value.find(name);
    fuzz::check(it != after.value.end(), "values are kept when another is set", name);
    fuzz::check(it->second.type == v.type && it->second.dword == v.dword && it->second.text == v.text &&
                    it->second.raw == v.raw,
                "values are kept unchanged", name);
  }
  auto added = after.value.find("FuzzAdded");
  fuzz::check(added != after.value.end() && added->second.text == "v\"\\\xc3\xa9", "the value set reads back");
  return 0;
}
