/*
 * Checks the log from a single record's exact bytes up to the app's logging calls. A Logger
 * appends one JSON object per line to its file and makes the folder when needed, also from several
 * threads at once. The App builds on that and sends the same JSON text to the attached shell as a
 * "log" event, so file and page can be compared string by string. The app tests call ensurePaths
 * before they log, because until then the log path is relative to the working folder.
 */
#include "core/common/logger.h"
#include "core/app/app.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "support/app_internals.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// Splits at newlines. The newline that ends the last record adds no empty entry, so "a\nb\n" gives
// two lines and the size equals the number of records.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The format is compared byte for byte, since other readers may depend on the member order and on
// one record filling exactly one line.
TEST(Logger, WritesOneExactLinePerRecord) {
  test::TempDir t;
#ifndef _WIN32
  ::umask(022);
#endif
  Logger logger(t / "data/logs/launcher.log");
  logger.writeJSONLine(LogEvent{
      1700000000123, "warn", "launcher", "a & b", "line1\nline2\t<end>", {{"z", "1"}, {"a", "x"}, {"B", "y"}}});
  // With an empty detail and no meta, both members are left out rather than written empty.
  logger.writeJSONLine(LogEvent{5, "info", "download", "plain", "", {}});
  EXPECT_EQ(test::readFile(logger.path()),
            R"({"ts":1700000000123,"level":"warn","scope":"launcher","msg":"a \u0026 b",)"
            R"("detail":"line1\nline2\t\u003cend\u003e","meta":{"B":"y","a":"x","z":"1"}})"
            "\n"
            R"({"ts":5,"level":"info","scope":"download","msg":"plain"})"
            "\n");
#ifndef _WIN32
  struct stat st {};  // Windows files have no mode bits; they inherit the folder's ACL
  ASSERT_EQ(::stat(logger.path().c_str(), &st), 0);
  // The mask of 022 set at the start takes away write access for group and others alone; under a
  // stricter mask from the calling shell the result would differ.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

TEST(Logger, ConcurrentRecordsStayWholeLines) {
  test::TempDir t;
  Logger logger(t / "logs/launcher.log");
  // Makes 1200 records in total, which must all be found again afterwards.
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      std::string big(3000, static_cast<char>('a' + k));  // larger than a pipe's atomic write
      for (int i = 0; i < kEach; ++i) logger.writeJSONLine(newLogEvent("info", "launcher", big, "", {}));
    });
  }
  for (auto& th : threads) th.join();
  auto all = lines(test::readFile(logger.path()));
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& l : all) {
    // A torn or interleaved line is not valid JSON, so parse throws and the test fails here.
    auto j = nlohmann::json::parse(l);
    std::string msg = j["msg"];
    // A thread writes one letter throughout, so the first character tells the writer and the other
    // 2999 must equal it.
    ASSERT_EQ(msg, std::string(3000, msg[0]));
  }
}

TEST(Logger, RecreatesADeletedFolder) {
  test::TempDir t;
  Logger logger(t / "data/logs/launcher.log");
  logger.writeJSONLine(newLogEvent("info", "launcher", "one", "", {}));
  // The same logger stays in use after its folder is gone, so it must create the folder again at
  // the next record and not just at construction.
  fs::remove_all(t / "data/logs");
  logger.writeJSONLine(newLogEvent("info", "launcher", "two", "", {}));
  auto all = lines(test::readFile(logger.path()));
  // The first record went with the deleted folder, leaving one line.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("\"two\""), std::string::npos);
}

TEST(Log, RecordsReachFileAndPageIndependently) {
  test::TempDir t;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(t.path()), {}}; });
  ASSERT_FALSE(app.ensurePaths());
  app.LogInfo("launcher", "before the shell", {});  // no shell yet: file only
  test::RecordingShell shell;
  app.attachShell(&shell);
  app.LogError("mini_update", "Mini manifest download failed", Error(), {{"url", "https://x"}});
  app.LogError("mini_update", "Mini manifest download failed", Error::New("http 404"), {});
  app.LogWarn("process", "Update blocked by running game", "pids", {});
  app.LogDebug("launcher", "dbg", {});

  auto file = lines(test::readFile(test::AppInternals(app).logsPath()));
  // Five calls reach the file, but the shell missed the one made before it was attached; hence
  // four events, and event i matches file line i + 1.
  ASSERT_EQ(file.size(), 5u);
  auto sent = shell.eventsNamed("log");
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], file[i + 1]) << "same JSON both ways";
  EXPECT_FALSE(nlohmann::json::parse(file[1]).contains("detail")) << "an empty error writes no detail";
  EXPECT_EQ(nlohmann::json::parse(file[2])["detail"], "http 404");
  EXPECT_EQ(nlohmann::json::parse(file[3])["level"], "warn");
  EXPECT_EQ(nlohmann::json::parse(file[4])["level"], "debug");

  // An unwritable log file loses the record for the file only.
  fs::remove(test::AppInternals(app).logsPath());
  // A folder in the file's place makes opening the log fail for any user, which taking away
  // permissions would not do for an administrator.
  fs::create_directories(test::AppInternals(app).logsPath());
  app.LogInfo("launcher", "still sent", {});
  EXPECT_EQ(shell.eventsNamed("log").size(), 5u);
}

TEST(Log, BootRecord) {
  test::TempDir t;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(t.path()), {}}; });
  ASSERT_FALSE(app.ensurePaths());
  app.LogBoot();
  std::string line = test::readFile(test::AppInternals(app).logsPath());
  // The pattern covers the whole file, so a second record would fail it as well. The meta time is
  // a readable date with Z or an offset, beside the numeric ts of the record.
  std::regex shape(
      R"re(^\{"ts":\d+,"level":"info","scope":"launcher","msg":"Launcher started","meta":\{"ts":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))","version":"1\.0\.0"\}\}\n$)re");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(Log, UnresolvedFoldersLogRelativeToTheWorkingFolder) {
  App app([]() -> Result<Paths> { return {{}, Error::New("unresolved")}; });
#ifdef _WIN32
  EXPECT_EQ(test::AppInternals(app).logsPath(), "logs\\launcher.log");
#else
  EXPECT_EQ(test::AppInternals(app).logsPath(), "logs/launcher.log");
#endif
}

}  // namespace
}  // namespace vessa
