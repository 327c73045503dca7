// The updater's command line (its arguments split at NUL bytes), as the launcher or anyone else may start it.
#include "fuzz_support.h"
#include "updater_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::vector<std::string> argv;
  std::string_view rest = fuzz::asText(data, size);
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
    argv.emplace_back(rest.substr(0, nul));
  }
  if (!rest.empty()) argv.emplace_back(rest);

  auto args = parseUpdaterArgs(argv);
  if (args.err) {
    fuzz::check(!args.err.text().empty(), "a refusal says why");
    return 0;
  }
  const UpdaterArgs& a = args.value;
  fuzz::check(!a.from.empty() && !a.to.empty(), "both files are named");
  fuzz::check(a.waitStart.count() >= 1 && a.waitStart.count() <= 999999, "the wait is a sane number of seconds");

  // The same arguments written the launcher's way read back the same.
  std::vector<std::string> again = {"--from", a.from,         "--to",
                                    a.to,     "--wait-start", std::to_string(a.waitStart.count())};
  if (a.restart) again.push_back("--restart");
  auto back = parseUpdaterArgs(again);
  fuzz::check(!back.err && back.value.from == a.from && back.value.to == a.to && back.value.restart == a.restart &&
                  back.value.waitStart == a.waitStart,
              "arguments survive being written again");
  return 0;
}
