// vessa-channel: the publisher's tool for an update channel. It makes signing keys, builds and signs
// the game and launcher manifests into a channel folder, checks manifests, and serves a channel folder
// over HTTPS for tests and demos (in production any static HTTPS host serves the same folder).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "publish.h"
#include "serve.h"

namespace {

using namespace vessa;
using namespace vessa::channel;

constexpr char kUsage[] =
    "usage:\n"
    "  vessa-channel keygen DIR\n"
    "  vessa-channel publish-game --key FILE --channel DIR --base-url URL --version V [--min-version V]\n"
    "                             --pack NAME=FOLDER[:TARGETDIR] [--pack ...]\n"
    "  vessa-channel publish-launcher --key FILE --channel DIR --base-url URL --version V [--min-version V]\n"
    "                                 --launcher FILE\n"
    "  vessa-channel verify --public-key BASE64 FILE\n"
    "  vessa-channel serve DIR --cert FILE --key FILE [--port N]\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "vessa-channel: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int fail(const Error& err) {
  std::fprintf(stderr, "vessa-channel: %s\n", err.text().c_str());
  return 1;
}

// Options that take one value, positional arguments, and the repeated --pack.
struct Args {
  std::map<std::string, std::string> opts;
  std::vector<std::string> packs;
  std::vector<std::string> positional;
};

bool parseArgs(int argc, char** argv, const std::vector<std::string>& allowed, Args& out, std::string& why) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      out.positional.push_back(a);
      continue;
    }
    bool known = false;
    for (const auto& name : allowed) known = known || name == a;
    if (!known) {
      why = "unknown option " + a;
      return false;
    }
    if (i + 1 >= argc) {
      why = a + " needs a value";
      return false;
    }
    std::string v = argv[++i];
    if (a == "--pack")
      out.packs.push_back(v);
    else
      out.opts[a] = v;
  }
  return true;
}

void printLines(const Published& p) {
  for (const auto& line : p.Lines) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("missing command");
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::printf("%s", kUsage);
    return 0;
  }
  Args args;
  std::string why;

  if (cmd == "keygen") {
    if (!parseArgs(argc, argv, {}, args, why)) return usage(why);
    if (args.positional.size() != 1) return usage("keygen takes one folder");
    auto pub = keygen(args.positional[0]);
    if (pub.err) return fail(pub.err);
    // Only the public half is ever printed; the private key stays in its 0600 file.
    std::printf("%s\n", pub.value.c_str());
    return 0;
  }

  if (cmd == "publish-game" || cmd == "publish-launcher") {
    const bool game = cmd == "publish-game";
    std::vector<std::string> allowed = {"--key", "--channel", "--base-url", "--version", "--min-version"};
    allowed.push_back(game ? "--pack" : "--launcher");
    if (!parseArgs(argc, argv, allowed, args, why)) return usage(why);
    if (!args.positional.empty()) return usage("unexpected argument " + args.positional[0]);
    PublishCommon c{args.opts["--key"], args.opts["--channel"], args.opts["--base-url"], args.opts["--version"],
                    args.opts["--min-version"]};
    Result<Published> r;
    if (game) {
      std::vector<PackSource> packs;
      for (const auto& packArg : args.packs) {
        auto p = parsePackSource(packArg);
        if (p.err) return usage(p.err.text());
        packs.push_back(p.value);
      }
      r = publishGame(c, packs);
    } else {
      if (args.opts["--launcher"].empty()) return usage("--launcher is required");
      r = publishLauncher(c, args.opts["--launcher"]);
    }
    if (r.err) return fail(r.err);
    printLines(r.value);
    return 0;
  }

  if (cmd == "verify") {
    if (!parseArgs(argc, argv, {"--public-key"}, args, why)) return usage(why);
    if (args.positional.size() != 1) return usage("verify takes one manifest file");
    auto r = verifyManifest(args.opts["--public-key"], args.positional[0]);
    if (r.err) return fail(r.err);
    printLines(r.value);
    return 0;
  }

  if (cmd == "serve") {
    if (!parseArgs(argc, argv, {"--cert", "--key", "--port"}, args, why)) return usage(why);
    if (args.positional.size() != 1) return usage("serve takes one channel folder");
    ServeOptions o;
    o.Root = args.positional[0];
    o.CertFile = args.opts["--cert"];
    o.KeyFile = args.opts["--key"];
    if (o.CertFile.empty() || o.KeyFile.empty()) return usage("serve needs --cert and --key");
    if (args.opts.count("--port")) {
      char* end = nullptr;
      long port = std::strtol(args.opts["--port"].c_str(), &end, 10);
      if (*end != '\0' || port < 1 || port > 65535) return usage("--port must be 1-65535");
      o.Port = static_cast<int>(port);
    }
    if (Error err = serveChannel(o)) return fail(err);
    return 0;
  }

  return usage("unknown command " + cmd);
}
