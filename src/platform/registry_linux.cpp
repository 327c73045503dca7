/*
 * Keeps each key of the user's registry as one text file and works on that file as a whole.
 * Reading parses it into a KeyFile; setting a value loads it, changes or appends that value,
 * renders everything again and renames the result into place. An open RegistryKey holds the path
 * but no descriptor or cached content, so its setters and values() go back to the file.
 * createCurrentUser comes first for a new key, because it makes the directories storeKey writes
 * into.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"

namespace vessa::platform {

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

// An unset or empty HOME falls back to the user's password entry, then to the current directory.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string withSlashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Escapes just the two characters readQuoted treats specially, so C:\a is written as "C:\\a" and
// reads back unchanged.
std::string quoteRegString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads a quoted text starting at s[i] (a quotation mark); advances i past the closing mark.
bool readQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    // The character after a backslash is taken literally, so an escaped quotation mark does not
    // end the text.
    if (c == '\\' && i < s.size()) {
      out += s[i++];
    } else if (c == '"') {
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// A vector rather than a map, so that a rewrite leaves the untouched values in their places.
struct KeyFile {
  std::string keyLine;                                        // "[HKEY_CURRENT_USER\...]"
  std::vector<std::pair<std::string, RegistryValue>> values;  // in file order
};

Error malformed(const std::string& file, size_t line, const std::string& why) {
  return Error::New("malformed registry file " + file + " line " + std::to_string(line) + ": " + why);
}

// Parses the text form; anything it does not understand is an error, never silently dropped.
Error parseKeyFile(const std::string& file, const std::string& text, KeyFile& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= admits a start at the very end: "a\n" gives "a" and an empty line, which next() skips.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  size_t n = 0;
  // Returns the next non-empty line, or null at the end. Afterwards n is that line's number
  // counted from 1: returning lines[2] leaves n at 3, the number the errors report.
  auto next = [&]() -> const std::string* {
    while (n < lines.size() && lines[n].empty()) ++n;
    return n < lines.size() ? &lines[n++] : nullptr;
  };
  const std::string* header = next();
  if (!header) return malformed(file, 1, "empty file");
  std::string h = *header;
  // A UTF-8 byte order mark before the header is accepted, but a rewrite does not put it back.
  if (h.rfind("\xEF\xBB\xBF", 0) == 0) h.erase(0, 3);
  if (h != kHeader) return malformed(file, n, "not a registry file");
  const std::string* key = next();
  // A header alone is a valid key without values; keyLine then stays as loadKey set it.
  if (!key) return {};
  if (key->size() < 2 || key->front() != '[' || key->back() != ']') return malformed(file, n, "expected [key]");
  out.keyLine = *key;
  while (const std::string* line = next()) {
    size_t i = 0;
    std::string name;
    if (!readQuoted(*line, i, name) || i >= line->size() || (*line)[i] != '=') {
      return malformed(file, n, "expected \"Name\"=value");
    }
    ++i;
    RegistryValue v;
    std::string rest = line->substr(i);
    if (rest.rfind("dword:", 0) == 0) {
      std::string hex = rest.substr(6);
      char* end = nullptr;
      unsigned long parsed = std::strtoul(hex.c_str(), &end, 16);
      // Needs eight characters, all consumed by strtoul: dword:0000001f gives 31, dword:1f is
      // refused.
      if (hex.size() != 8 || *end != '\0') return malformed(file, n, "bad dword");
      v.type = RegistryValue::Type::Dword;
      v.dword = static_cast<std::uint32_t>(parsed);
    } else if (!rest.empty() && rest[0] == '"') {
      size_t j = 0;
      // Text after the closing mark is an error too, since a rewrite would lose it.
      if (!readQuoted(rest, j, v.text) || j != rest.size()) return malformed(file, n, "bad string");
      v.type = RegistryValue::Type::String;
    } else {
      v.type = RegistryValue::Type::Other;
      // Held as text, so a value of another type survives when a different value is set.
      v.raw = rest;
    }
    out.values.emplace_back(std::move(name), std::move(v));
  }
  return {};
}

std::string renderKeyFile(const KeyFile& kf) {
  std::string out = std::string(kHeader) + "\r\n\r\n" + kf.keyLine + "\r\n";
  for (const auto& [name, v] : kf.values) {
    out += quoteRegString(name) + "=";
    switch (v.type) {
      case RegistryValue::Type::Dword: {
        char buf[16];
        // Padded to the eight digits the parser insists on: 31 becomes dword:0000001f.
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        out += buf;
        break;
      }
      case RegistryValue::Type::String:
        out += quoteRegString(v.text);
        break;
      case RegistryValue::Type::Other:
        out += v.raw;
        break;
    }
    out += "\r\n";
  }
  return out + "\r\n";
}

// With mustExist false, a missing file counts as a key without values. Other read errors, and
// content that does not parse, fail in both modes.
Result<KeyFile> loadKey(const std::string& path, bool mustExist) {
  std::string file = registryKeyFile(path);
  bool notFound = false;
  // The game's settings are a handful of values; a larger file is not read whole.
  auto text = readWholeFile(file, &notFound, 1024 * 1024);
  KeyFile kf;
  kf.keyLine = "[HKEY_CURRENT_USER\\" + path + "]";
  if (text.err) {
    if (notFound && !mustExist) return {kf, {}};
    return {{}, text.err};
  }
  if (Error err = parseKeyFile(file, text.value, kf)) return {{}, err};
  return {kf, {}};
}

// Writes a complete temporary file beside the target and syncs it before the rename. The old file
// stays whole until then, so a failed write costs no earlier values.
Error storeKey(const std::string& path, const KeyFile& kf) {
  std::string file = registryKeyFile(path);
  std::string tmp = file + ".tmp";
  auto f = File::open(tmp, File::Mode::WriteTruncate, 0644);
  if (f.err) return f.err;
  Error err = f.value.writeAll(renderKeyFile(kf));
  if (!err) err = f.value.sync();
  // Closed even after a failed write, to release the descriptor; the earlier error is the one
  // reported.
  Error closed = f.value.close();
  if (err || closed) {
    (void)removeFile(tmp);
    return err ? err : closed;
  }
  return renameReplace(tmp, file);
}

Error setValue(const std::string& path, const std::string& name, RegistryValue v) {
  auto kf = loadKey(path, false);
  if (kf.err) return kf.err;
  bool replaced = false;
  for (auto& [n, old] : kf.value.values) {
    if (n == name) {
      // Copied, not moved: the loop runs on, and a name that occurs twice in the file gets the new
      // value in both places.
      old = v;
      replaced = true;
    }
  }
  if (!replaced) kf.value.values.emplace_back(name, std::move(v));
  return storeKey(path, kf.value);
}

}  // namespace

std::string registryKeyFile(const std::string& path) {
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored. With /cfg, the key Software\A lives in
  // /cfg/vessa/registry/HKEY_CURRENT_USER/Software/A.reg.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else {
    base = homeDir() + "/.config";
  }
  return base + "/vessa/registry/HKEY_CURRENT_USER/" + withSlashes(path) + ".reg";
}

// No file stays open between calls, so there is nothing to release.
void RegistryKey::close() { open_ = false; }

// Prepares the directories only; the file itself appears with the first value set.
Result<RegistryKey> RegistryKey::createCurrentUser(const std::string& path) {
  std::string file = registryKeyFile(path);
  auto slash = file.find_last_of('/');
  if (Error err = makeDirAll(file.substr(0, slash), 0755)) return {{}, err};
  // Existing content that cannot be read or understood is an error, never overwritten.
  auto kf = loadKey(path, false);
  if (kf.err) return {{}, kf.err};
  return {RegistryKey(path, -1), {}};
}

Result<RegistryKey> RegistryKey::openCurrentUser(const std::string& path) {
  // Loaded just to prove that the file exists and parses; values() reads it again.
  auto kf = loadKey(path, true);
  if (kf.err) return {{}, kf.err};
  return {RegistryKey(path, -1), {}};
}

Error RegistryKey::setDword(const std::string& name, std::uint32_t value) {
  RegistryValue v;
  v.type = RegistryValue::Type::Dword;
  v.dword = value;
  return setValue(path_, name, std::move(v));
}

Error RegistryKey::setString(const std::string& name, const std::string& value) {
  RegistryValue v;
  v.type = RegistryValue::Type::String;
  v.text = value;
  return setValue(path_, name, std::move(v));
}

Result<std::map<std::string, RegistryValue>> RegistryKey::values() const {
  auto kf = loadKey(path_, true);
  if (kf.err) return {{}, kf.err};
  std::map<std::string, RegistryValue> out;
  // When a name occurs twice, the later value in the file wins.
  for (auto& [n, v] : kf.value.values) out[n] = v;
  return {out, {}};
}

}  // namespace vessa::platform
