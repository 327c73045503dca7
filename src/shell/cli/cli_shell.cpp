/*
 * Runs the launcher without a window. runCli picks the form from the first argument; --call parses
 * its operation and JSON arguments, has the Bridge prepare the call, runs it as a task of an App
 * and prints the reply, while --boot runs the App's start-up work. The App reports through a
 * CliShell, whose mutex keeps event, result and error lines whole when several threads print. Exit
 * codes follow the usage text, so a failure before the operation starts returns 2 and a rejected
 * operation 1.
 */
#include "shell/cli/cli_shell.h"

#include <unistd.h>

#include <iostream>

#include "base/json_writer.h"
#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/launcher/launcher_update_record.h"
#include "platform/self_process.h"

namespace vessa {

CliShell::CliShell(std::optional<std::string> answer, std::FILE* out) : answer_(std::move(answer)), out_(out) {}

// Text, line break and flush happen under one lock, so lines from different threads never mix and
// a reader at the other end of a pipe gets each line at once.
void CliShell::printLine(const std::string& line) {
  std::lock_guard lock(mu_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

// `json` is inserted raw, so it must already be valid JSON; a plain text has to be encoded first,
// as openFolder does.
void CliShell::emitEvent(std::string_view name, const std::string& json) {
  JsonWriter w;
  w.beginObject().key("event").string(name).key("data").raw(json).endObject();
  printLine(w.str());
}

// A given answer is returned for every question, without a prompt. The terminal is tried only when
// there is none, and without a terminal the call fails rather than waiting on a pipe.
Result<std::string> CliShell::askQuestion(const std::string& title, const std::string& message) {
  if (answer_) return {*answer_, {}};
  if (!::isatty(STDIN_FILENO)) {
    return {{}, Error::New("cannot ask \"" + message + "\": no terminal on standard input and no --answer given")};
  }
  // The lock is held until a line has been typed, so events from other threads wait and do not
  // break into the prompt. The prompt goes to standard error, which keeps it out of the JSON lines
  // on standard output.
  std::lock_guard lock(mu_);
  std::cerr << title << "\n" << message << " [Yes/No]: " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return {{}, Error::New("no answer read from the terminal")};
  return {line, {}};
}

Error CliShell::openFolder(const std::string& folder) {
  JsonWriter w;
  w.string(folder);
  emitEvent("openFolder", w.str());
  return {};
}

// Only sets the flag that quitRequested reads; nothing is stopped here.
void CliShell::quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
}

bool CliShell::quitRequested() const {
  std::lock_guard lock(mu_);
  return quit_;
}

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage:\n"
      "  vessa-launcher                      open the launcher window\n"
      "  vessa-launcher --call OPERATION [JSON-ARG ...] [--answer TEXT]\n"
      "                                      run one operation; events and the result are printed\n"
      "                                      as JSON lines; --answer answers a Yes/No question\n"
      "  vessa-launcher --boot               run the start-up work headless and exit\n"
      "  vessa-launcher --version            print the launcher's version\n"
      "  vessa-launcher --help               this text\n"
      "\n"
      "Exit status: 0 resolved, 1 rejected, 2 usage error.\n"
      "\nOperations:\n",
      out);
  // The list comes from the Bridge's own names, so it follows the operations registered there.
  for (const auto& name : Bridge::instance().names()) {
    std::fprintf(out, "  %s (%d argument%s)\n", name.c_str(), Bridge::instance().arity(name),
                 Bridge::instance().arity(name) == 1 ? "" : "s");
  }
}

std::string errorLine(const std::string& text) {
  JsonWriter w;
  w.beginObject().key("error").string(text).endObject();
  return w.take();
}

// --answer may stand anywhere among the arguments and takes the next one as its value; if
// repeated, the last wins. What remains is the operation name followed by its JSON arguments.
int runCall(const std::vector<std::string>& rest) {
  std::optional<std::string> answer;
  std::vector<std::string> positional;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--answer") {
      if (i + 1 >= rest.size()) {
        // The real shell needs the parsed answer and does not exist yet, so a temporary one prints
        // this error.
        CliShell(std::nullopt).printLine(errorLine("--answer needs a value"));
        return 2;
      }
      answer = rest[++i];
    } else {
      positional.push_back(rest[i]);
    }
  }
  CliShell shell(answer);
  if (positional.empty()) {
    shell.printLine(errorLine("--call needs an operation name"));
    return 2;
  }
  const std::string op = positional[0];
  std::vector<Json> args;
  // Index 0 is the operation, so i is also the argument's number as the user counts it. Each
  // argument must be JSON by itself: a text needs its quotes, "abc" and not abc.
  for (size_t i = 1; i < positional.size(); ++i) {
    Json parsed = parseJsonOrDiscarded(positional[i]);
    if (parsed.is_discarded()) {
      shell.printLine(errorLine(op + ": argument " + std::to_string(i) + " is not valid JSON: " + positional[i]));
      return 2;
    }
    args.push_back(std::move(parsed));
  }

  // Declared after the shell, so it is destroyed first and its shell pointer stays valid
  // throughout.
  App app;
  app.attachShell(&shell);
  // Preparing is separate from running: an error here ends with status 2 before the operation has
  // begun.
  auto prepared = Bridge::instance().prepare(app, op, args);
  if (prepared.err) {
    shell.printLine(errorLine(prepared.err.text()));
    return 2;
  }
  // The command line is as far started as it gets before its operation runs: an updater that restarted
  // this launcher may count it as come up (the window does so after its boot).
  if (auto paths = ResolvePaths(); !paths.err) (void)noteLauncherCameUp(paths.value.Data, kLauncherVersion);
  BridgeReply reply;
  // Runs on a thread of its own, as every bridge call does.
  app.go([&] { reply = prepared.value(); });
  // The task writes `reply` through a reference to this stack frame, so the wait must come before
  // the reply is read and before the function returns.
  app.waitForTasks();
  if (reply.ok) {
    JsonWriter w;
    w.beginObject().key("result").raw(reply.json).endObject();
    shell.printLine(w.str());
    return 0;
  }
  shell.printLine(errorLine(reply.error));
  return 1;
}

int runBoot() {
  CliShell shell(std::nullopt);
  App app;
  app.startup(&shell);
  app.waitForTasks();
  return 0;
}

}  // namespace

int runCli(int argc, char** argv) {
  std::vector<std::string> args = platform::programArguments(argc, argv);
  // No arguments is a usage error (text on standard error, status 2), while asking for help
  // succeeds (standard output, status 0).
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    printUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--call") return runCall({args.begin() + 1, args.end()});
  if (args[0] == "--version") {
    if (args.size() > 1) {
      std::fprintf(stderr, "--version takes no arguments\n");
      return 2;
    }
    // Publishing checks a release against this answer, so it is the version alone on one line.
    std::printf("%s\n", kLauncherVersion);
    return 0;
  }
  if (args[0] == "--boot") {
    if (args.size() > 1) {
      std::fprintf(stderr, "--boot takes no arguments\n");
      return 2;
    }
    return runBoot();
  }
  std::fprintf(stderr, "unknown argument: %s (see --help)\n", args[0].c_str());
  return 2;
}

}  // namespace vessa
