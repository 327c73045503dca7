/*
 * Compares the installed updater with the manifest's hash and swaps in a download when they
 * differ, cheap checks first: manifest fields, installed file, lock, then network. One normalized
 * hash decides whether to download, what the downloader must match and whether the staged file may
 * be renamed. The lock's result stays in scope from staging through the rename.
 */
#include "core/launcher/updater_refresh.h"

#include <filesystem>

#include "base/text_util.h"
#include "core/install/update_lock.h"
#include "core/net/downloader.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kNewUpdaterName[] = "updater_new.exe";

}  // namespace

Result<UpdaterRefresh> refreshUpdater(const ContextPtr& root, Downloader& dl, const Paths& paths, const MiniPayload& p,
                                      const Timeouts& timeouts) {
  if (trimSpace(p.UpdaterURL).empty() || trimSpace(p.UpdaterSHA256).empty()) return {UpdaterRefresh::NotNamed, {}};
  auto want = normalizeSHA256Hex(p.UpdaterSHA256);
  if (want.err) return {{}, wrap("launcher manifest updaterSha256", want.err)};
  const std::string installed = joinPath({paths.Root, kUpdaterProgramName});
  // A missing or unreadable updater gives an error here and counts as outdated, so it is
  // downloaded instead of failing the call.
  if (auto have = fileSHA256Hex(installed); !have.err && have.value == want.value) {
    return {UpdaterRefresh::UpToDate, {}};
  }
  // A launcher update in progress may be about to start the installed updater: never change it under one.
  auto lock = AcquireUpdateLock(paths.Cache);
  if (lock.err) {
    if (is(lock.err, errUpdateInProgress())) return {UpdaterRefresh::Busy, {}};
    return {{}, lock.err};
  }
  if (Error err = platform::makeDirAll(paths.Staging, 0755)) return {{}, wrap("mkdir " + paths.Staging, err)};
  const std::string staged = joinPath({paths.Staging, kNewUpdaterName});
  // One deadline covers all the retries and the waits between them.
  auto ctx = Context::withTimeout(root, timeouts.LauncherDownload);
  DownloadOptions opts;
  opts.URL = trimSpace(p.UpdaterURL);
  opts.DestPath = staged;
  opts.ExpectedSHA256 = want.value;
  opts.MaxRetries = timeouts.LauncherDownloadRetries;
  // DownloadFile gathers bytes in updater_new.exe.part, which the cleanup below does not touch, so
  // a later call can resume after an interrupted transfer.
  if (Error err = dl.DownloadFile(ctx, opts)) {
    (void)platform::removeFile(staged);
    return {{}, wrap("download the updater", err)};
  }
  // The downloader checked the hash as it wrote; checked again at the very file that is put in place.
  auto got = fileSHA256Hex(staged);
  if (got.err || got.value != want.value) {
    (void)platform::removeFile(staged);
    return {{}, Error::New("downloaded updater does not match updaterSha256")};
  }
  std::error_code ec;
  // With `ec` this overload does not throw, and a failure to set the mode does not stop the
  // replacement.
  std::filesystem::permissions(staged, std::filesystem::perms(0755), ec);
  if (Error err = platform::renameReplace(staged, installed)) {
    (void)platform::removeFile(staged);
    return {{}, wrap("replace " + installed, err)};
  }
  return {UpdaterRefresh::Replaced, {}};
}

}  // namespace vessa
