#include "core/install/pack_cache.h"

#include "base/text_util.h"
#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

}  // namespace

bool containsPack(const std::vector<GamePackItem>& list, const std::string& name) {
  std::string want = toLowerAscii(trimSpace(name));
  for (const auto& p : list) {
    if (toLowerAscii(trimSpace(p.Name)) == want) return true;
  }
  return false;
}

std::string safeFileName(const std::string& name) {
  std::string s = trimSpace(name);
  s = replaceAll(s, "\\", "_");
  s = replaceAll(s, "/", "_");
  s = replaceAll(s, ":", "_");
  s = replaceAll(s, "..", "_");
  return s.empty() ? "pack" : s;
}

std::string normalizeRelDir(const std::string& text) {
  std::string s = replaceAll(trimSpace(text), "\\", "/");
  if (startsWith(s, "/")) s.erase(0, 1);
  while (s.find("../") != std::string::npos) s = replaceAll(s, "../", "");
  if (s == "..") {
    s.clear();
  } else if (s.size() >= 3 && s.ends_with("/..")) {
    s.resize(s.size() - 3);
  }
  return s.empty() ? "." : s;
}

std::string formatPackItem(const GamePackItem& p) {
  return "{Name:" + p.Name + " URL:" + p.URL + " SHA256:" + p.SHA256 + " Size:" + std::to_string(p.Size) +
         " TargetDir:" + p.TargetDir + " Format:" + p.Format + "}";
}

Result<std::string> App::getOrDownloadPack(const ContextPtr& ctx, const std::string& url, const std::string& hash,
                                           const std::string& folder, const ProgressFn& onProgress, bool repair) {
  auto dl = downloader();
  if (!dl) return {{}, Error::New("downloader not ready")};
  auto normalized = normalizeSHA256Hex(hash);
  if (normalized.err) return {{}, normalized.err};
  if (vessa::Error err = platform::makeDirAll(folder, 0755)) return {{}, err};
  const std::string archive = joinPath({folder, normalized.value + ".zip"});

  if (!repair) {
    auto info = platform::statPath(archive);
    if (!info.err && !info.value.isDir && info.value.size > 0) {
      // A cached archive is trusted only after hashing all of it.
      auto have = fileSHA256Hex(archive);
      if (!have.err && toLowerAscii(have.value) == normalized.value) return {archive, {}};
      (void)platform::removeFile(archive);
    }
  }

  const std::string download = archive + ".part";
  (void)platform::removeFile(download);
  // The downloader's own partial file (download + ".part") is kept, so a broken-off download resumes.
  auto packCtx = Context::withTimeout(ctx, std::chrono::minutes(20));
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = download;
  opts.ExpectedSHA256 = normalized.value;
  opts.MaxRetries = 4;
  opts.Emit = onProgress;
  if (vessa::Error err = dl->DownloadFile(packCtx, opts)) {
    (void)platform::removeFile(download);
    return {{}, err};
  }
  if (vessa::Error err = platform::renameReplace(download, archive)) {
    (void)platform::removeFile(download);
    return {{}, err};
  }
  return {archive, {}};
}

}  // namespace vessa
