/*
 * Pins how a failed update becomes two short sentences for the player, a reason and a next step.
 * Two tables feed errors to explainFailure: the first mixes wrapped, caused and plain-text errors,
 * the second gives kinds whose text is silent or misleading. A sentinel found anywhere under the
 * wraps wins over the error's kind, and the kind wins over the words of the text. The remaining
 * tests cover the route by text alone through explainFailureText, and the status records that
 * errorStatus and addFailureReason fill. The expected sentences are compared whole, so rewording
 * one for the player means changing it here too.
 */
#include "core/common/failure_reason.h"

#include <gtest/gtest.h>

#include "core/common/status.h"
#include "core/common/update_errors.h"

namespace vessa {
namespace {

// The errors the back end really produces, as the update flow wraps them, and what the player reads.
TEST(FailureReason, EveryKindOfFailureGetsItsReasonAndOneNextStep) {
  // Shared by the rows for an unreachable and for a silent server: the reasons differ, but the
  // player's remedy is the same.
  const std::string connection = "Check your internet connection and retry";
  // One row is one failure with both sentences it must give; the error is built in place, just as
  // the update flow would nest it.
  struct Case {
    // Printed when a row fails, since the loop's own line number is the same for all rows.
    const char* name;
    // Three shapes occur here. A wrap puts its context before the text and keeps what lies beneath
    // reachable, WithCause joins a detailed text to a sentinel that carries the identity, and a
    // bare New with no kind leaves nothing but words to go by.
    Error err;
    std::string reason;
    // Exactly one thing to do. It is "Retry later" where the server has to change first, and plain
    // "Retry" where a new attempt may already help, as after a damaged or cut-off download.
    std::string nextStep;
  };
  // The disk rows show how the step is worked out from the text. For 412.3 MB needed and 150.0 MB
  // free the gap is 262.3 MB, rounded up to 263 so that freeing the named amount is enough; for
  // 3.5 GB and 1.2 GB it is 2.3 GB, where one decimal is kept. With no numbers in the text the
  // step says "some disk space". A disk that fills up during the run has its own reason, "The disk
  // is full", but shares that step.
  const Case cases[] = {
      {"game running, by identity under a wrap", wrap("apply", errUpdateBlocked()), "The game is running",
       "Close the game and retry"},
      {"lock held", errUpdateInProgress(), "Another update is already running", "Wait for it to finish, then retry"},
      {"deadline, by identity", wrap("failed to fetch game manifest", errDeadlineExceeded()),
       "The update server did not answer in time", connection},
      {"disk space refused before the run",
       Error::WithCause("Not enough disk space: needs 412.3 MB, 150.0 MB free", errNotEnoughDiskSpace()),
       "There is not enough free disk space", "Free 263 MB of disk space and retry"},
      {"disk space in gigabytes",
       Error::WithCause("Not enough disk space: needs 3.5 GB, 1.2 GB free", errNotEnoughDiskSpace()),
       "There is not enough free disk space", "Free 2.3 GB of disk space and retry"},
      {"disk space without numbers", errNotEnoughDiskSpace(), "There is not enough free disk space",
       "Free some disk space and retry"},
      {"disk filled up while unpacking",
       wrap("extract core", wrap("write /r/staging/x", Error::New(ErrorKind::DiskFull, "no space left on device"))),
       "The disk is full", "Free some disk space and retry"},
      {"disk full on Windows",
       wrap("apply core: write C:\\Games\\x.tmp",
            Error::New(ErrorKind::DiskFull, "there is not enough space on the disk.")),
       "The disk is full", "Free some disk space and retry"},
      {"host not found",
       Error::New("failed to fetch game manifest: GET https://updates.example/channels/stable/game/"
                  "game_manifest.json: could not resolve host: updates.example"),
       "Could not reach the update server", connection},
      {"server down",
       Error::New("GET https://127.0.0.1:9/p.zip: failed to connect to 127.0.0.1 port 9 after 0 ms: "
                  "Couldn't connect to server"),
       "Could not reach the update server", connection},
      {"server stalls", Error::New("GET https://h/p.zip: idle timeout: no data for 60 s"),
       "The update server did not answer in time", connection},
      {"certificate",
       Error::New("GET https://h/m.json: SSL certificate problem: unable to get local issuer certificate"),
       "The update server's identity could not be verified",
       "Check that the computer's date and time are right, then retry"},
      {"signature", wrap("game manifest signature invalid", Error::New(ErrorKind::Signature, "signature mismatch")),
       "The download did not match its signature", "Retry later"},
      {"hash", Error::WithCause("sha256 mismatch: expected ab got cd", errDownloadDamaged()),
       "The download was damaged on the way", "Retry"},
      {"cut off", Error::WithCause("incomplete download: got 10 of 20 bytes", errDownloadCutOff()),
       "The download was cut off", "Retry"},
      {"404", wrap("failed to fetch game manifest", serverStatusError(404, "http 404")),
       "The update server does not have the file", "Retry later"},
      {"410", serverStatusError(410, "HTTP 410 for a range of https://h/p.zip"),
       "The update server does not have the file", "Retry later"},
      {"503", serverStatusError(503, "http 503"), "The update server has a problem right now", "Retry later"},
      {"403", serverStatusError(403, "http 403"), "The update server refused the download", "Retry later"},
      {"host refused",
       Error::WithCause("game manifest host not allowed: https://evil.example/m.json", errHostNotAllowed()),
       "The update address is not one this launcher trusts", "Reinstall the launcher"},
      {"rollback",
       Error::WithCause("game manifest version 1.0.0 is older than the installed version 1.1.0", errGameRollback()),
       "The update server offered an older game version", "Retry later"},
      {"manifest refused", Error::WithCause("manifest has no packs", errManifestUnusable()),
       "The update server sent an update this launcher cannot use", "Retry later"},
      {"hostile zip",
       wrap("extract evil", Error::WithCause("invalid zip entry path: ../escape.txt", errPackUnusable())),
       "A game pack could not be unpacked", "Retry later"},
      {"unreadable zip", Error::New("extract core: open /r/cache/game_packs/ab.zip: not a zip archive"),
       "A game pack could not be unpacked", "Retry later"},
      {"no write access",
       wrap("apply core: rename /r/staging/a /r/game/a", Error::New(ErrorKind::Permission, "permission denied")),
       "The launcher may not write to its folders", "Check that the launcher's folder is writable and retry"},
      {"still incomplete", Error::WithCause("game still incomplete after update", errGameIncomplete()),
       "Game files are missing", "Repair the game"},
      {"game not closed", Error::WithCause("game still running after kill attempt", errGameStillRunning()),
       "The game could not be closed", "Close the game and retry"},
      {"launcher file held back", Error::WithCause("launcher update did not take effect: x", errLauncherUpdateHeld()),
       "This launcher update cannot be installed on this computer", "Retry later"},
      // Host and folder names may hold any word: only the error's own words count.
      {"misleading address",
       Error::New("GET https://ssl-certificate.example/zip/signature/http%20404: could not resolve host"),
       "Could not reach the update server", connection},
      {"misleading folder",
       wrap("open /home/p/no space left on device/x", Error::New(ErrorKind::Permission, "permission denied")),
       "The launcher may not write to its folders", "Check that the launcher's folder is writable and retry"},
      {"anything else", Error::New("something nobody foresaw"), "Something went wrong", "Retry"},
  };
  // The checks in the loop are EXPECT, not ASSERT, so one wrong row does not hide the results of
  // those after it.
  for (const auto& c : cases) {
    FailureReason r = explainFailure(c.err);
    // Both sentences are checked, because rows that share a step, such as the two full-disk rows
    // and the one without numbers, differ in the reason alone.
    EXPECT_EQ(r.Reason, c.reason) << c.name;
    EXPECT_EQ(r.NextStep, c.nextStep) << c.name;
  }
  // An empty error must not fall through to the catch-all "Something went wrong", or a record
  // without a failure would show one.
  EXPECT_EQ(explainFailure(Error()).Reason, "") << "no error, no reason";
}

// A kind given where the error was made decides, whatever words the text holds or lacks.
TEST(FailureReason, TheKindDecidesBeforeTheWords) {
  // Repeated from the test above, so that either table can be read and changed without the other.
  const std::string connection = "Check your internet connection and retry";
  // The same row shape as before; here the interest lies in errors whose kind and text disagree or
  // whose text says nothing.
  struct Case {
    const char* name;
    Error err;
    std::string reason;
    std::string nextStep;
  };
  // Each text is chosen so that reading words would go wrong: "oops" tells nothing, "plus de
  // place" is not English, and a file called "sha256 mismatch.txt" would point to a damaged
  // download although the kind is Permission. The server rows differ by status: 404 has a sentinel
  // of its own and gets its reason, while 302 has none and ends at the catch-all. Busy without a
  // sentinel ends there too, since two sentinels with different reasons share that kind.
  const Case cases[] = {
      {"network without telling words", wrap("fetch", Error::New(ErrorKind::Network, "GET https://h/m: oops")),
       "Could not reach the update server", connection},
      {"timed out", Error::New(ErrorKind::TimedOut, "took too long"), "The update server did not answer in time",
       connection},
      {"tls", Error::New(ErrorKind::Tls, "GET https://h/m: peer rejected"),
       "The update server's identity could not be verified",
       "Check that the computer's date and time are right, then retry"},
      {"signature", Error::New(ErrorKind::Signature, "mismatch"), "The download did not match its signature",
       "Retry later"},
      {"disk full in words of another language", wrap("write x", Error::New(ErrorKind::DiskFull, "plus de place")),
       "The disk is full", "Free some disk space and retry"},
      {"permission although the text says sha256 mismatch",
       Error::New(ErrorKind::Permission, "open sha256 mismatch.txt: refused"),
       "The launcher may not write to its folders", "Check that the launcher's folder is writable and retry"},
      {"cancelled", Error::New(ErrorKind::Cancelled, "stopped"), "The update was stopped", "Retry"},
      // A server's answer is told apart by the identity its status gives it; a kind without a row of its own
      // leaves the choice to the rest.
      {"server status", serverStatusError(404, "http 404"), "The update server does not have the file", "Retry later"},
      {"server status of no row", serverStatusError(302, "http 302"), "Something went wrong", "Retry"},
      {"busy of no sentinel", Error::New(ErrorKind::Busy, "lock held"), "Something went wrong", "Retry"},
      // The sentinels keep their own reasons, which their shared kind could not tell apart.
      {"game running", wrap("apply", errUpdateBlocked()), "The game is running", "Close the game and retry"},
      {"update running", errUpdateInProgress(), "Another update is already running",
       "Wait for it to finish, then retry"},
  };
  // Rows are independent of each other, so a new kind needs no more than a new row here.
  for (const auto& c : cases) {
    FailureReason r = explainFailure(c.err);
    EXPECT_EQ(r.Reason, c.reason) << c.name;
    EXPECT_EQ(r.NextStep, c.nextStep) << c.name;
  }
}

// A text that has lost its error object still has to be explained, so the sentinels' wording is
// matched as well. Changing a sentinel's message without changing the matching words would turn
// these answers into the catch-all.
TEST(FailureReason, KnownOnlyByTextTheSentinelsAreStillRecognised) {
  EXPECT_EQ(explainFailureText("update blocked: game running").Reason, "The game is running");
  // The context "apply: " stands before the sentinel's words, so the match cannot demand that the
  // text begins with them.
  EXPECT_EQ(explainFailureText("apply: update already running").Reason, "Another update is already running");
  EXPECT_EQ(explainFailureText("failed to fetch game manifest: context deadline exceeded").Reason,
            "The update server did not answer in time");
  // A text of blanks counts as no error, just as the empty error does in the first test, and gives
  // no reason at all.
  EXPECT_EQ(explainFailureText("  ").Reason, "");
}

// A record made from the error itself is explained by its identity and kind, which its text alone would lose.
TEST(FailureReason, AnErrorRecordTakesItsReasonFromTheError) {
  // The kind sits one wrap down, and "oops" names no cause, so the reason expected below can come
  // from nothing but the kind.
  Status s = errorStatus("Launcher update failed", wrap("download", Error::New(ErrorKind::Network, "oops")));
  EXPECT_EQ(s.State, state::kError);
  // The detail keeps the technical text, with the wrap's context and a colon in front; the
  // player's sentence goes into a separate member.
  EXPECT_EQ(s.Detail, "download: oops");
  EXPECT_EQ(s.Reason, "Could not reach the update server");
  // The counterpart to the line above: the same words without the error give the catch-all, which
  // is why the reason must be filled in while the error is still at hand.
  EXPECT_EQ(explainFailureText(s.Detail).Reason, "Something went wrong") << "the text alone does not tell";
}

// Two cases of addFailureReason: a record that already has a reason is left alone, and one without
// is filled in, from its detail text if no error is given.
TEST(FailureReason, AWritersOwnReasonIsKept) {
  Status s = statusOf("ERROR", "Game update failed", "Not enough disk space: needs 2.0 MB, 1.0 MB free");
  // Reason and step are set before the call, as a writer that knows the exact numbers would do.
  s.Reason = "There is not enough free disk space";
  s.NextStep = "Free 1.0 MB of disk space and retry";
  // The error passed in says nothing about disks, so a step taken from it would replace the amount
  // to free with a general one.
  addFailureReason(s, Error::New("anything"));
  EXPECT_EQ(s.NextStep, "Free 1.0 MB of disk space and retry");

  Status fromDetail = statusOf("ERROR", "Launcher update failed", "sha256 mismatch: expected a got b");
  // The empty error offers neither identity nor kind, which leaves the words "sha256 mismatch" in
  // the detail to decide.
  addFailureReason(fromDetail, {});
  EXPECT_EQ(fromDetail.Reason, "The download was damaged on the way");
  EXPECT_EQ(fromDetail.NextStep, "Retry");
}

}  // namespace
}  // namespace vessa
