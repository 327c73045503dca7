/*
 * Implements RegistryKey on the Windows registry itself. Opening a key stores its system handle in
 * the object as a number; the setters and values() turn it back into an HKEY, and close() releases
 * it. Names and text are UTF-8 for the caller and UTF-16 for the system, converted on the way in
 * and out.
 */
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {
// Going through intptr_t converts at pointer width, so a handle survives the round trip.
HKEY asKey(long long h) { return reinterpret_cast<HKEY>(static_cast<intptr_t>(h)); }
long long fromKey(HKEY k) { return static_cast<long long>(reinterpret_cast<intptr_t>(k)); }
}  // namespace

std::string registryKeyFile(const std::string& path) { return "HKEY_CURRENT_USER\\" + path; }

void RegistryKey::close() {
  // A default or moved-from key is not open, and its -1 must not reach RegCloseKey. Clearing open_
  // makes a second close harmless.
  if (open_) RegCloseKey(asKey(handle_));
  open_ = false;
  handle_ = -1;
}

Result<RegistryKey> RegistryKey::createCurrentUser(const std::string& path) {
  HKEY key = nullptr;
  // Opens the key with its values kept if it exists already. Both rights are requested because the
  // setters and values() share this handle.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return {{}, systemError(rc)};
  return {RegistryKey(path, fromKey(key)), {}};
}

Result<RegistryKey> RegistryKey::openCurrentUser(const std::string& path) {
  HKEY key = nullptr;
  // Query access only, so the setters fail on a key opened here.
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return {{}, systemError(rc)};
  return {RegistryKey(path, fromKey(key)), {}};
}

Error RegistryKey::setDword(const std::string& name, std::uint32_t value) {
  // REG_DWORD data is the value's four bytes, least significant first.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  LSTATUS rc = RegSetValueExW(asKey(handle_), widen(name).c_str(), 0, REG_DWORD, data, sizeof data);
  return rc == ERROR_SUCCESS ? Error() : systemError(rc);
}

Error RegistryKey::setString(const std::string& name, const std::string& value) {
  // REG_SZ data is UTF-16 including its terminating zero character.
  std::wstring w = widen(value);
  // The size is in bytes: "ab" is three characters with its zero, so 6.
  LSTATUS rc = RegSetValueExW(asKey(handle_), widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                              static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  return rc == ERROR_SUCCESS ? Error() : systemError(rc);
}

Result<std::map<std::string, RegistryValue>> RegistryKey::values() const {
  std::map<std::string, RegistryValue> out;
  // Buffers as large as the key's longest name and value, so no value is too long to read.
  DWORD maxName = 0, maxData = 0;
  LSTATUS info = RegQueryInfoKeyW(asKey(handle_), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &maxName, &maxData, nullptr, nullptr);
  if (info != ERROR_SUCCESS) return {{}, systemError(info)};
  // The reported name length leaves out the terminating zero, hence the extra character.
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + sizeof(wchar_t));
  for (DWORD i = 0;; ++i) {
    // Both lengths are reset each round, because RegEnumValueW overwrites them with the actual
    // sizes.
    DWORD nameLen = static_cast<DWORD>(name.size()), type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS rc = RegEnumValueW(asKey(handle_), i, name.data(), &nameLen, nullptr, &type, data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return {{}, systemError(rc)};
    RegistryValue v;
    if (type == REG_DWORD && size == 4) {
      v.type = RegistryValue::Type::Dword;
      // The bytes 1f 00 00 00 give 31. The top byte is widened to unsigned first, so 0x80 and
      // above does not shift into an int's sign bit.
      v.dword = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    } else if (type == REG_SZ) {
      v.type = RegistryValue::Type::String;
      // Stored text may or may not include its zero; c_str() ends it at the first one either way.
      v.text = narrow(std::wstring(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t)).c_str());
    }
    // A value that matched neither test is still listed, as type Other.
    out[narrow(std::wstring(name.data(), nameLen))] = v;
  }
  return {out, {}};
}

}  // namespace vessa::platform
