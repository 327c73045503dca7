// vessa-channel: the publisher's tool for an update channel. It makes signing keys, builds and signs
// the game and launcher manifests into a channel folder, checks a manifest or a whole channel folder, and
// serves a channel folder over HTTPS for tests and demos (in production any static HTTPS host serves the
// same folder).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "channel_layout.h"
#include "channel_lock.h"
#include "commands.h"
#include "core/common/paths.h"
#include "core/trust/trust_anchors.h"
#include "history.h"
#include "publish.h"
#include "serve.h"
#include "verify.h"

namespace {

using namespace vessa;
using namespace vessa::channel;

// One command: how it is called, what each option means, one example.
struct Command {
  // The word matched exactly against the first argument; runPublish also looks at it to tell its
  // two commands apart.
  const char* name;
  const char* summary;
  // Printed after "usage: ", so continuation lines carry their own indentation.
  const char* usage;
  const char* options;
  const char* example;
  // Options that consume the next argument. parseArgs refuses an option found neither here nor in
  // flags, so an option a command reads must be listed in its row.
  std::vector<std::string> valueOptions;
  // Options that stand alone. "--json" is not listed because parseArgs accepts it for every
  // command.
  std::vector<std::string> flags;
};

// The one table behind both parsing and help. It is built on the first call and lives until the
// program ends, so pointers into it stay valid. A new command needs a row here and a branch in
// main: a row without a branch would end up in runServe, which main calls for whatever is left.
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"keygen",
       "make a signing key pair",
       "vessa-channel keygen DIR",
       "  DIR                  folder for private_key.pem (mode 0600, never overwritten) and public_key.txt;\n"
       "                       the public key is printed, the private key never is\n",
       "vessa-channel keygen .keys/channel",
       {},
       {}},
      {"publish-game",
       "zip folders into packs and sign the game manifest",
       "vessa-channel publish-game --key FILE --channel DIR --base-url URL --version V [--min-version V]\n"
       "                           --pack NAME=FOLDER[:TARGETDIR] [--pack ...] [--allow-http] [--allow-downgrade]\n"
       "                           [--new-key] [--expect-public-key KEY] [--channel-name NAME] [--notes FILE]\n"
       "                           [--dry-run] [--json]",
       "  --key FILE           private key made by keygen\n"
       "  --channel DIR        the channel folder a static HTTPS host serves\n"
       "  --base-url URL       https:// address that folder is served at\n"
       "  --version V          game version, MAJOR.MINOR.PATCH, above the one published\n"
       "  --min-version V      lowest accepted game version (not above --version)\n"
       "  --pack NAME=FOLDER[:TARGETDIR]\n"
       "                       a pack: the folder's content, unpacked into TARGETDIR of the game folder\n"
       "  --allow-http         accept an http:// base address on a loopback host (tests only)\n"
       "  --allow-downgrade    publish a version not above the published one (installs do not go back)\n"
       "  --new-key            the key differs from the one that signed the published manifest (launchers with\n"
       "                       its public key are already out); refused without this\n"
       "  --expect-public-key KEY\n"
       "                       refuse unless the key's public half is KEY (Base64, as in public_key.txt)\n"
       "  --notes FILE         the release's notes (\"What's new\": UTF-8 text or simple Markdown, at most 32 KiB),\n"
       "                       signed with the key beside the manifest; launchers show them with the update\n"
       "  The packs together must hold the game's executable and every file the launcher's health check\n"
       "  requires; a path written by two packs is warned about.\n",
       "vessa-channel publish-game --key .keys/channel/private_key.pem --channel site \\\n"
       "    --base-url https://updates.example.com --version 1.4.0 --pack base=build/game --pack "
       "maps=build/maps:data/maps",
       {"--key", "--channel", "--base-url", "--version", "--min-version", "--pack", "--expect-public-key",
        "--channel-name", "--notes"},
       {"--allow-http", "--allow-downgrade", "--new-key", "--dry-run"}},
      {"publish-launcher",
       "copy a launcher program and sign the launcher manifest",
       "vessa-channel publish-launcher --key FILE --channel DIR --base-url URL --version V [--min-version V]\n"
       "                               --launcher FILE [--allow-http] [--allow-downgrade] [--no-version-check]\n"
       "                               [--new-key] [--expect-public-key KEY] [--channel-name NAME] [--dry-run]\n"
       "                               [--platform windows|linux] [--updater FILE] [--json]",
       "  --key FILE           private key made by keygen\n"
       "  --channel DIR        the channel folder a static HTTPS host serves\n"
       "  --base-url URL       https:// address that folder is served at\n"
       "  --version V          launcher version, MAJOR.MINOR.PATCH; must be what the program itself reports\n"
       "                       (its --version answer, or the version record of a Windows program)\n"
       "  --min-version V      launchers below this must update before they run (not above --version)\n"
       "  --launcher FILE      the launcher program\n"
       "  --allow-http         accept an http:// base address on a loopback host (tests only)\n"
       "  --allow-downgrade    publish a version not above the published one (launchers do not go back)\n"
       "  --no-version-check   do not ask the program its version (a stand-in program in a test channel)\n"
       "  --platform P         windows or linux: publish at channels/NAME/launcher/P/latest.json; windows also\n"
       "                       writes the path without a platform that earlier launchers read\n"
       "  --updater FILE       the updater program to publish with it (its address and SHA-256 are signed)\n"
       "  --platform P         windows or linux: publish at channels/NAME/launcher/P/latest.json; windows also\n"
       "                       writes the path without a platform that earlier launchers read\n"
       "  --updater FILE       the updater program to publish with it (its address and SHA-256 are signed)\n"
       "  --new-key            the key differs from the one that signed the published manifest; refused without this\n"
       "  --expect-public-key KEY\n"
       "                       refuse unless the key's public half is KEY (Base64, as in public_key.txt)\n",
       "vessa-channel publish-launcher --key .keys/channel/private_key.pem --channel site \\\n"
       "    --base-url https://updates.example.com --version 1.1.0 --min-version 1.0.0 --launcher build/vessa-launcher",
       {"--key", "--channel", "--base-url", "--version", "--min-version", "--launcher", "--expect-public-key",
        "--channel-name", "--platform", "--updater"},
       {"--allow-http", "--allow-downgrade", "--no-version-check", "--new-key", "--dry-run"}},
      {"verify",
       "check a manifest, or a whole channel folder before upload",
       "vessa-channel verify --public-key KEY MANIFEST_FILE\n"
       "       vessa-channel verify (--public-key KEY | --game-key KEY --launcher-key KEY) [--base-url URL]\n"
       "                            [--allow-http] [--no-version-check] CHANNEL_DIR",
       "  --public-key KEY     Base64 public key (public_key.txt) of both manifests\n"
       "  --game-key KEY       public key of the game manifest, when the two keys differ\n"
       "  --launcher-key KEY   public key of the launcher manifest, when the two keys differ\n"
       "  --base-url URL       address the folder will be served at (default: the root of each URL's host)\n"
       "  --allow-http         do not report http:// addresses (a loopback test channel)\n"
       "  --no-version-check   do not ask the launcher program its version\n"
       "  A channel folder is checked as a launcher would meet it: signatures, versions, and every pack and\n"
       "  launcher file present under the folder at its URL's path with the size and SHA-256 of the\n"
       "  manifest; packs must be ZIP archives the launcher would unpack. One line per problem; exit 1 on any.\n",
       "vessa-channel verify --public-key \"$(cat .keys/channel/public_key.txt)\" site",
       {"--public-key", "--game-key", "--launcher-key", "--base-url", "--channel-name"},
       {"--allow-http", "--no-version-check"}},
      {"status",
       "show what each channel and platform serves",
       "vessa-channel status --channel DIR [--channel-name NAME] [--json]",
       "  --channel DIR        the channel folder\n"
       "  --channel-name NAME  only this channel (default: every channel in the folder)\n"
       "  Versions, sizes, publish dates and the fingerprint of the key that signed each manifest.\n",
       "vessa-channel status --channel site",
       {"--channel", "--channel-name"},
       {}},
      {"withdraw",
       "undo a bad game release by publishing the one before it again, under a higher version",
       "vessa-channel withdraw --key FILE --channel DIR --base-url URL --version V [--as-version V]\n"
       "                       [--channel-name NAME] [--dry-run] [--yes] [--json]",
       "  --key FILE           private key made by keygen (the channel's game key)\n"
       "  --channel DIR        the channel folder\n"
       "  --base-url URL       https:// address that folder is served at\n"
       "  --version V          the release to withdraw: the one the channel serves now\n"
       "  --as-version V       the version the old content is published as (default: V with its patch raised);\n"
       "                       launchers never go back, so players move forward to the old content\n"
       "  --channel-name NAME  the channel (default stable)\n"
       "  --dry-run            check and tell, change nothing\n"
       "  --yes                do not ask before publishing\n",
       "vessa-channel withdraw --key .keys/channel/private_key.pem --channel site \\\n"
       "    --base-url https://updates.example.com --version 1.4.0",
       {"--key", "--channel", "--base-url", "--version", "--as-version", "--channel-name", "--expect-public-key"},
       {"--dry-run", "--yes", "--allow-http"}},
      {"prune",
       "remove packs and launcher programs that no kept release names",
       "vessa-channel prune --channel DIR --keep N [--dry-run] [--yes] [--json]",
       "  --channel DIR        the channel folder\n"
       "  --keep N             releases kept in each channel, the current one included (at least 1); files\n"
       "                       that a current manifest names are never removed\n"
       "  --dry-run            list what would be removed, change nothing\n"
       "  --yes                do not ask before removing\n",
       "vessa-channel prune --channel site --keep 3 --dry-run",
       {"--channel", "--keep"},
       {"--dry-run", "--yes"}},
      {"serve",
       "serve a channel folder over HTTPS on 127.0.0.1 (tests and demos)",
       "vessa-channel serve DIR --cert FILE --key FILE [--port N]",
       "  DIR                  the channel folder\n"
       "  --cert FILE          PEM certificate of the server\n"
       "  --key FILE           its PEM private key\n"
       "  --port N             port on 127.0.0.1 (default 8443); a port in use is refused\n",
       "vessa-channel serve site --cert tls/server.pem --key tls/server.key --port 8443",
       {"--cert", "--key", "--port"},
       {}},
  };
  return all;
}

// Returns a pointer into the static table, or null when no row has exactly this name; the caller
// must not free it.
const Command* findCommand(const std::string& name) {
  for (const auto& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The stream is a parameter because help that was asked for goes to standard output, while help
// shown after a mistake goes to standard error.
void printToolHelp(std::FILE* out) {
  std::fprintf(out, "usage: vessa-channel COMMAND [OPTIONS]\n\ncommands:\n");
  // The longest name, "publish-launcher", has 16 characters, so a width of 17 keeps the summaries
  // in one column.
  for (const auto& c : commands()) std::fprintf(out, "  %-17s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n`vessa-channel COMMAND --help` shows a command's options and an example.\n"
               "Every command takes --json: one JSON object on standard output with the members command, ok,\n"
               "error, lines, warnings and data.\n");
}

// Shared by the full help and by usage errors. It adds no line break after the options, so each
// row's option text has to end with its own.
void printCommandUsage(std::FILE* out, const Command& c) {
  std::fprintf(out, "usage: %s\n\noptions:\n%s", c.usage, c.options);
}

// Writes only to standard output; printCommandUsage gets stdout here so that the parts appear in
// order in one stream.
void printCommandHelp(const Command& c) {
  std::printf("%s: %s\n\n", c.name, c.summary);
  printCommandUsage(stdout, c);
  std::printf("\nexample:\n  %s\n", c.example);
}

// With --json every command prints one JSON object on standard output, with the same members whatever
// happened: "command", "ok", "error" ("" when ok), "lines", "warnings" and "data" (the command's own
// members, {} when it has none). Messages for a person still go to standard error.
struct JsonOutput {
  // Set in main before the arguments are parsed, so that even a parse error is reported as JSON.
  bool on = false;
  // The command name as typed, copied into the object's "command" member.
  std::string command;
};
// State for the whole process: main fills it once, and the functions that report results or errors
// read it instead of taking it as a parameter.
JsonOutput gJson;

// Builds and prints the result object. A run must reach it once at most, since a second object
// would break a script that parses standard output as one; each caller therefore returns right
// after it or is the last step of its command.
void printJson(bool ok, const std::string& error, const std::vector<std::string>& lines,
               const std::vector<std::string>& warnings, const std::string& data) {
  JsonWriter w;
  w.beginObject();
  w.key("command").string(gJson.command);
  w.key("ok").boolean(ok);
  w.key("error").string(error);
  w.key("lines").stringArray(lines);
  w.key("warnings").stringArray(warnings);
  // The text goes in unescaped, so data must already be a complete JSON object; an empty string
  // becomes {} to keep the member's type the same.
  w.key("data").raw(data.empty() ? "{}" : data);
  w.endObject();
  std::printf("%s\n", w.str().c_str());
}

// For a command called wrongly: the reason and the options go to standard error and the result is
// exit code 2. Callers return its value directly, which ends the command before it does any work.
int usage(const Command& c, const std::string& why) {
  std::fprintf(stderr, "vessa-channel %s: %s\n", c.name, why.c_str());
  printCommandUsage(stderr, c);
  if (gJson.on) printJson(false, why, {}, {}, "");
  return 2;
}

// For a command that was called correctly but could not do its work: exit code 1, without the
// options text that usage prints.
int fail(const Error& err) {
  std::fprintf(stderr, "vessa-channel: %s\n", err.text().c_str());
  if (gJson.on) printJson(false, err.text(), {}, {}, "");
  return 1;
}

// Lines starting "warning: " are warnings; the rest is the report.
void printReport(const std::vector<std::string>& all, const std::string& data = "") {
  // In plain text the lines keep their order and their "warning: " prefix; only the JSON form
  // sorts them into two lists.
  if (!gJson.on) {
    for (const auto& line : all) std::printf("%s\n", line.c_str());
    return;
  }
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  for (const auto& line : all) {
    if (startsWith(line, "warning: ")) {
      // The prefix is 9 characters long, so "warning: two packs" is stored as "two packs"; the
      // member's name already says what it is.
      warnings.push_back(line.substr(9));
    } else {
      lines.push_back(line);
    }
  }
  // Reports success unconditionally, so callers must have returned through fail or usage before
  // this point if there was an error.
  printJson(true, "", lines, warnings, data);
}

// Asks on the terminal; anything but y or yes (an empty or closed input too) is no.
bool askOnTerminal(const std::string& question) {
  // The question goes to standard error so that with --json standard output still holds nothing
  // but the object. The flush makes it visible before the program waits for input.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char buf[64] = {};
  // At the end of input nobody pressed Enter, so a line break is printed to close the prompt's
  // line before answering no.
  if (!std::fgets(buf, sizeof buf, stdin)) {
    std::fprintf(stderr, "\n");
    return false;
  }
  // fgets keeps the line break, so trimming is needed for a match: " Yes\n" becomes "yes".
  const std::string answer = toLowerAscii(trimSpace(buf));
  return answer == "y" || answer == "yes";
}

// Options with one value, flags, positional arguments, and the repeated --pack.
struct Args {
  // Keyed by the option with its dashes, as in "--key". An option that was not given has no entry,
  // which is how callers tell it from one given an empty value.
  std::map<std::string, std::string> opts;
  std::set<std::string> flags;
  // Kept in command-line order and apart from opts, because --pack may be repeated and a map would
  // hold only one value.
  std::vector<std::string> packs;
  std::vector<std::string> positional;
  // Once set, parsing has stopped early and the other members may be incomplete; main shows the
  // help and uses nothing else.
  bool help = false;
  // Gives an empty string both for a missing option and for one given as empty. Where the
  // difference matters, as for a default that must survive, callers ask opts.count first.
  std::string opt(const std::string& name) const {
    auto it = opts.find(name);
    return it == opts.end() ? std::string() : it->second;
  }
};

bool contains(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& item : list) {
    if (item == s) return true;
  }
  return false;
}

// Sorts the arguments after the command name by the command's row in the table. Returns false with
// the reason in why at the first argument it cannot accept; out is then only partly filled. Which
// options are required is left to the run functions.
bool parseArgs(int argc, char** argv, const Command& c, Args& out, std::string& why) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Stops at once, so whatever follows is not checked: "keygen --help --bogus" shows the help,
    // while "keygen --bogus --help" fails on the unknown option.
    if (a == "--help" || a == "-h") {
      out.help = true;
      return true;
    }
    // rfind with position 0 tests only the start of the string. A lone "-" counts as a positional
    // argument, not as an option.
    if (a.rfind("-", 0) != 0 || a == "-") {
      out.positional.push_back(a);
      continue;
    }
    // Flags go into a set, so giving one twice is harmless, unlike an option with a value.
    if (contains(c.flags, a) || a == "--json") {
      out.flags.insert(a);
      continue;
    }
    if (!contains(c.valueOptions, a)) {
      why = "unknown option " + a;
      return false;
    }
    if (i + 1 >= argc) {
      why = a + " needs a value";
      return false;
    }
    // Takes the next argument whatever it looks like and moves the loop past it, so a value may
    // itself begin with "-".
    std::string v = argv[++i];
    if (a == "--pack") {
      out.packs.push_back(v);
    } else if (out.opts.count(a)) {
      // Refused rather than letting the last one win, so a command line with two different keys or
      // versions cannot publish with the wrong one unnoticed.
      why = a + " given twice";
      return false;
    } else {
      out.opts[a] = v;
    }
  }
  return true;
}

void printLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
}

// Turns Base64 text from the command line into the decoded key. Surrounding white space is dropped
// first, and an empty result from decodePublicKey means the text was no key. The option's name is
// used only in the message.
Result<std::string> publicKey(const std::string& option, const std::string& text) {
  std::string key = decodePublicKey(trimSpace(text));
  if (key.empty()) return {{}, Error::New(option + " must be 44 characters of Base64 (32 bytes)")};
  return {std::move(key), {}};
}

// Serves both publish commands: the common options are collected first, then the branch below adds
// what only a game or only a launcher needs.
int runPublish(const Command& cmd, const Args& args) {
  const bool game = std::string(cmd.name) == "publish-game";
  if (!args.positional.empty()) return usage(cmd, "unexpected argument " + args.positional[0]);
  PublishCommon c;
  c.KeyFile = args.opt("--key");
  c.Channel = args.opt("--channel");
  c.BaseUrl = args.opt("--base-url");
  c.Version = args.opt("--version");
  c.MinVersion = args.opt("--min-version");
  c.AllowHttp = args.flags.count("--allow-http") > 0;
  c.AllowDowngrade = args.flags.count("--allow-downgrade") > 0;
  c.NewKey = args.flags.count("--new-key") > 0;
  c.DryRun = args.flags.count("--dry-run") > 0;
  // Assigned only when given; copying the empty result of a missing option would wipe the default
  // name that PublishCommon starts with.
  if (args.opts.count("--channel-name")) c.ChannelName = args.opt("--channel-name");
  // These three belong to one command each. parseArgs refuses them for the other, so there they
  // are simply empty.
  c.Platform = args.opt("--platform");
  c.UpdaterFile = args.opt("--updater");
  c.NotesFile = args.opt("--notes");
  c.ExpectPublicKey = args.opt("--expect-public-key");
  // Required options are checked before any publishing starts, so a forgotten one ends with exit
  // code 2 and an unchanged channel.
  for (const char* required : {"--key", "--channel", "--base-url", "--version"}) {
    if (!args.opts.count(required)) return usage(cmd, std::string(required) + " is required");
  }
  Result<Published> r;
  if (game) {
    if (args.packs.empty()) return usage(cmd, "at least one --pack is required");
    std::vector<PackSource> packs;
    // All packs are parsed before publishGame is called, so a malformed last --pack stops the run
    // before the first is published. Their order on the command line is kept.
    for (const auto& packArg : args.packs) {
      auto p = parsePackSource(packArg);
      if (p.err) return usage(cmd, p.err.text());
      packs.push_back(p.value);
    }
    r = publishGame(c, packs);
  } else {
    if (args.opt("--launcher").empty()) return usage(cmd, "--launcher is required");
    // The flag is negative and the parameter positive: the last argument is true, asking for the
    // version check, unless --no-version-check was given.
    r = publishLauncher(c, args.opt("--launcher"), args.flags.count("--no-version-check") == 0);
  }
  if (r.err) return fail(r.err);
  JsonWriter data;
  // Takes the channel name from c rather than from the arguments, so the default name is reported
  // when the option was left out.
  data.beginObject().key("channelName").string(c.ChannelName).key("version").string(c.Version);
  data.key("dryRun").boolean(c.DryRun).endObject();
  printReport(r.value.Lines, data.str());
  return 0;
}

// Checks the channel folder `c` names and prints what was found: problems fail, warnings do not.
int verifyAndReport(const ChannelCheck& c) {
  const std::string& target = c.Channel;
  std::vector<std::string> summary;
  // Problems are the return value; summary receives the remaining lines, where those starting with
  // "warning: " are separated out below.
  auto findings = verifyChannel(c, summary);
  // Leftovers of an interrupted publish are not served to anyone and the next publish clears them, so they
  // are told but do not fail the check.
  std::vector<std::string> warnings;
  for (const auto& rel : leftoverTemporaryFiles(target)) {
    warnings.push_back("leftover temporary file of an interrupted publish: " + rel);
  }
  // Verifying does not take the lock, so a publish running at this moment is told as a warning,
  // and the result may describe a folder that is still changing.
  if (std::string lock = lockState(target); !lock.empty()) warnings.push_back(lock);
  for (const auto& line : summary) {
    // The prefix is removed so that warnings from all three sources look alike; the plain-text
    // output puts it back on every one.
    if (startsWith(line, "warning: ")) warnings.push_back(line.substr(9));
  }
  if (gJson.on) {
    // With problems, lines holds only those problems. The summary is added only when there are
    // none, just as the plain-text output leaves it out after a failure.
    std::vector<std::string> lines = findings;
    if (findings.empty()) {
      for (const auto& line : summary) {
        if (!startsWith(line, "warning: ")) lines.push_back(line);
      }
    }
    // The problems are repeated under data, where a script finds them without having to know
    // whether lines holds problems or the summary.
    JsonWriter data;
    data.beginObject().key("channelName").string(c.ChannelName).key("problems").stringArray(findings).endObject();
    printJson(findings.empty(), findings.empty() ? "" : std::to_string(findings.size()) + " problems", lines, warnings,
              data.str());
    // The exit code agrees with the object's ok member: 0 without problems, 1 with any, and
    // warnings change neither.
    return findings.empty() ? 0 : 1;
  }
  // The problems themselves go to standard output; only the closing count goes to standard error.
  printLines(findings);
  for (const auto& w : warnings) std::printf("warning: %s\n", w.c_str());
  if (!findings.empty()) {
    std::fprintf(stderr, "vessa-channel: %zu problem%s in %s\n", findings.size(), findings.size() == 1 ? "" : "s",
                 target.c_str());
    return 1;
  }
  for (const auto& line : summary) {
    if (!startsWith(line, "warning: ")) std::printf("%s\n", line.c_str());
  }
  // Reached only without problems, though warnings may have been printed above it.
  std::printf("channel %s: no problems found\n", target.c_str());
  return 0;
}

// Handles two forms: a single manifest file checked against one key, or a whole channel folder
// checked with a key for each manifest. Whether the target is an existing folder decides which.
int runVerify(const Command& cmd, const Args& args) {
  if (args.positional.size() != 1) return usage(cmd, "verify takes one manifest file or channel folder");
  const std::string target = args.positional[0];
  // A mistyped folder name also lands here, so its error will speak of a manifest file.
  if (!dirExists(target)) {
    if (!args.opts.count("--public-key")) return usage(cmd, "verify MANIFEST_FILE needs --public-key");
    // This call gets the key as typed, while the folder check below gets keys already decoded by
    // publicKey.
    auto r = verifyManifest(args.opt("--public-key"), target);
    if (r.err) return fail(r.err);
    printReport(r.value.Lines);
    return 0;
  }
  const bool shared = args.opts.count("--public-key") > 0;
  const bool split = args.opts.count("--game-key") > 0 && args.opts.count("--launcher-key") > 0;
  // Equal means neither form was given in full, or both were. Only --game-key gives false and
  // false and is refused; all three keys give true and true and are refused as ambiguous;
  // --public-key alone gives true and false and goes on.
  if (shared == split) {
    return usage(cmd, "verify CHANNEL_DIR needs --public-key, or --game-key and --launcher-key");
  }
  ChannelCheck c;
  c.Channel = target;
  // With a shared key both calls read --public-key; otherwise each reads its own option, and the
  // error names the option that was actually typed.
  auto gameKey = publicKey(shared ? "--public-key" : "--game-key", args.opt(shared ? "--public-key" : "--game-key"));
  if (gameKey.err) return fail(gameKey.err);
  auto launcherKey =
      publicKey(shared ? "--public-key" : "--launcher-key", args.opt(shared ? "--public-key" : "--launcher-key"));
  if (launcherKey.err) return fail(launcherKey.err);
  c.GameKey = gameKey.value;
  c.LauncherKey = launcherKey.value;
  c.BaseUrl = args.opt("--base-url");
  if (args.opts.count("--channel-name")) {
    c.ChannelName = args.opt("--channel-name");
    // The name becomes a folder name under channels/, so "Beta" or "a/b" is refused before any
    // path is built from it. Without the option the default in ChannelCheck is used unchecked.
    if (!isChannelName(c.ChannelName)) {
      return fail(Error::New("--channel-name must be lower-case letters, digits and \"-\", like beta: \"" +
                             c.ChannelName + "\""));
    }
  }
  c.AllowHttp = args.flags.count("--allow-http") > 0;
  // Inverted: the check is on unless the flag turns it off.
  c.CheckProgramVersion = args.flags.count("--no-version-check") == 0;
  return verifyAndReport(c);
}

// Chooses how a change gets approved. The command itself decides when to ask and with what words,
// so this only hands over a function. Without --yes a script with closed input gets a no instead
// of waiting for an answer.
Confirm confirmFor(const Args& args) {
  if (args.flags.count("--yes")) return [](const std::string&) { return true; };
  return askOnTerminal;
}

int runStatus(const Command& cmd, const Args& args) {
  if (!args.positional.empty()) return usage(cmd, "unexpected argument " + args.positional[0]);
  if (args.opt("--channel").empty()) return usage(cmd, "--channel is required");
  // A missing --channel-name arrives as an empty string, which asks for every channel in the
  // folder.
  auto r = channelStatus(args.opt("--channel"), args.opt("--channel-name"));
  if (r.err) return fail(r.err);
  std::vector<std::string> all = r.value.Lines;
  // printReport takes a single list and recognises warnings by their prefix, so it is added here;
  // with --json it is taken off again and they end up in the warnings member.
  for (const auto& w : r.value.Warnings) all.push_back("warning: " + w);
  printReport(all, r.value.Data);
  return 0;
}

// Collects the options for withdrawing a release. The publishing settings go into o.Publish, and
// the two versions stay outside it because they mean different things: the release to undo and the
// number its replacement gets.
int runWithdraw(const Command& cmd, const Args& args) {
  if (!args.positional.empty()) return usage(cmd, "unexpected argument " + args.positional[0]);
  for (const char* required : {"--key", "--channel", "--base-url", "--version"}) {
    if (!args.opts.count(required)) return usage(cmd, std::string(required) + " is required");
  }
  WithdrawOptions o;
  o.Publish.KeyFile = args.opt("--key");
  o.Publish.Channel = args.opt("--channel");
  o.Publish.BaseUrl = args.opt("--base-url");
  o.Publish.AllowHttp = args.flags.count("--allow-http") > 0;
  o.Publish.DryRun = args.flags.count("--dry-run") > 0;
  o.Publish.ExpectPublicKey = args.opt("--expect-public-key");
  // As in runPublish, the default name must survive when the option is missing.
  if (args.opts.count("--channel-name")) o.Publish.ChannelName = args.opt("--channel-name");
  // Goes into o.Version, not o.Publish.Version: that one is the version to be published, and
  // withdrawRelease fills it in.
  o.Version = args.opt("--version");
  // Left empty when not given, which asks for the withdrawn version with its patch raised:
  // withdrawing 1.4.0 then publishes 1.4.1.
  o.AsVersion = args.opt("--as-version");
  auto r = withdrawRelease(o, confirmFor(args));
  if (r.err) return fail(r.err);
  printReport(r.value.Lines, r.value.Data);
  return 0;
}

int runPrune(const Command& cmd, const Args& args) {
  if (!args.positional.empty()) return usage(cmd, "unexpected argument " + args.positional[0]);
  if (args.opt("--channel").empty()) return usage(cmd, "--channel is required");
  const std::string keep = args.opt("--keep");
  char* end = nullptr;
  // strtol leaves end at the first character it did not use, so "3x" stops at the x and is refused
  // below. A number too large for long comes back as the largest long, which the upper limit
  // catches.
  const long n = std::strtol(keep.c_str(), &end, 10);
  // The lower limit of 1 makes sure the current release is counted as kept; the upper limit also
  // keeps the cast to int from losing anything.
  if (keep.empty() || *end != '\0' || n < 1 || n > 1000000) return usage(cmd, "--keep must be a number, 1 or more");
  PruneOptions o;
  o.Channel = args.opt("--channel");
  o.Keep = static_cast<int>(n);
  o.DryRun = args.flags.count("--dry-run") > 0;
  auto r = pruneChannel(o, confirmFor(args));
  if (r.err) return fail(r.err);
  printReport(r.value.Lines, r.value.Data);
  return 0;
}

// Both TLS files are required, so there is no way to start the server over plain HTTP from here.
// The port stays at the default of ServeOptions unless --port is given.
int runServe(const Command& cmd, const Args& args) {
  if (args.positional.size() != 1) return usage(cmd, "serve takes one channel folder");
  ServeOptions o;
  o.Root = args.positional[0];
  o.CertFile = args.opt("--cert");
  o.KeyFile = args.opt("--key");
  if (o.CertFile.empty() || o.KeyFile.empty()) return usage(cmd, "serve needs --cert and --key");
  if (args.opts.count("--port")) {
    const std::string text = args.opt("--port");
    char* end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number in range: "8443x" fails on the rest, "80000" on the limit,
    // and 0, which would let the system pick a port, is refused too.
    if (text.empty() || *end != '\0' || port < 1 || port > 65535) return usage(cmd, "--port must be 1-65535");
    o.Port = static_cast<int>(port);
  }
  if (Error err = serveChannel(o)) return fail(err);
  return 0;
}

}  // namespace

// Finds the command, parses its options by its table row and hands over to its run function. The
// exit code is 0 for success, 1 when the work failed or verify found problems, and 2 when the
// command line was wrong.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "vessa-channel: missing command\n");
    printToolHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    // "help verify" shows the same text as "verify --help"; a bare "help" falls through to the
    // list of commands.
    if (name == "help" && argc > 2) {
      const Command* c = findCommand(argv[2]);
      if (!c) {
        std::fprintf(stderr, "vessa-channel: unknown command %s\n", argv[2]);
        printToolHelp(stderr);
        return 2;
      }
      printCommandHelp(*c);
      return 0;
    }
    printToolHelp(stdout);
    return 0;
  }
  // Done before parsing because parseArgs needs the command's row to know which options take a
  // value.
  const Command* cmd = findCommand(name);
  if (!cmd) {
    std::fprintf(stderr, "vessa-channel: unknown command %s\n", name.c_str());
    printToolHelp(stderr);
    return 2;
  }
  Args args;
  std::string why;
  gJson.command = name;
  // A separate pass ahead of parseArgs: if parsing fails at an earlier argument, --json further
  // along would not have been seen and the error would be missing from standard output.
  for (int i = 2; i < argc; ++i) gJson.on = gJson.on || std::string(argv[i]) == "--json";
  if (!parseArgs(argc, argv, *cmd, args, why)) return usage(*cmd, why);
  // Checked before any command looks at its required options, so asking for help works without
  // them.
  if (args.help) {
    printCommandHelp(*cmd);
    return 0;
  }

  if (name == "keygen") {
    if (args.positional.size() != 1) return usage(*cmd, "keygen takes one folder");
    auto pub = keygen(args.positional[0]);
    if (pub.err) return fail(pub.err);
    // Only the public half is ever printed; the private key stays in its 0600 file.
    if (gJson.on) {
      JsonWriter data;
      data.beginObject().key("publicKey").string(pub.value).key("fingerprint").string(keyFingerprint(pub.value));
      data.endObject();
      printJson(true, "", {}, {}, data.str());
    } else {
      // Prints the key and nothing else, so that a script can capture the output and use it as the
      // value of --public-key.
      std::printf("%s\n", pub.value.c_str());
    }
    return 0;
  }
  if (name == "publish-game" || name == "publish-launcher") return runPublish(*cmd, args);
  if (name == "verify") return runVerify(*cmd, args);
  if (name == "status") return runStatus(*cmd, args);
  if (name == "withdraw") return runWithdraw(*cmd, args);
  if (name == "prune") return runPrune(*cmd, args);
  // Needs no test of the name: findCommand has already refused unknown commands, and "serve" is
  // the only table row not handled above.
  return runServe(*cmd, args);
}
