#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// One value of a registry key.
struct RegistryValue {
  enum class Type { Dword, String, Other };
  Type type = Type::Other;
  std::uint32_t dword = 0;
  std::string text;  // UTF-8
  std::string raw;   // a value of another type, kept as written
};

// A key under the current user's hive, opened for setting values; every other value in it is kept.
// On Windows this is the registry itself; elsewhere the key is a per-user file in the registry
// editor's text form (see registryKeyFile).
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&& other) noexcept
      : path_(std::move(other.path_)), handle_(other.handle_), open_(other.open_) {
    other.handle_ = -1;
    other.open_ = false;
  }
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      close();
      path_ = std::move(other.path_);
      handle_ = other.handle_;
      open_ = other.open_;
      other.handle_ = -1;
      other.open_ = false;
    }
    return *this;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { close(); }

  // Opens HKEY_CURRENT_USER\<path> (backslash-separated), creating it and any missing parents.
  static Result<RegistryKey> createCurrentUser(const std::string& path);
  // Opens it for reading only; an error when it does not exist or cannot be read.
  static Result<RegistryKey> openCurrentUser(const std::string& path);

  Error setDword(const std::string& name, std::uint32_t value);
  Error setString(const std::string& name, const std::string& value);
  // Every value of the key, by name.
  Result<std::map<std::string, RegistryValue>> values() const;
  void close();

 private:
  // An open key at `path`; `handle` is the platform's handle, -1 where there is none.
  RegistryKey(std::string path, long long handle) : path_(std::move(path)), handle_(handle), open_(true) {}

  std::string path_;  // the key's path below the hive
  long long handle_ = -1;
  bool open_ = false;
};

// Where a key of the current user's hive lives on a system without a registry:
// $XDG_CONFIG_HOME/vessa/registry/HKEY_CURRENT_USER/<path with "/">.reg (XDG default ~/.config).
std::string registryKeyFile(const std::string& path);

}  // namespace vessa::platform
