#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json_read.h"

namespace vessa {

class App;

// The outcome of one call: resolved with a JSON value, or rejected with an error text.
struct BridgeReply {
  bool ok = false;
  std::string json;   // the result as JSON when ok ("null" when there is none)
  std::string error;  // the error text when not ok
};

// The one table of operations the page may call, by name. Built once; both the desktop window and the
// command line use it, and nothing else lists the operations.
class Bridge {
 public:
  using Prepared = std::function<BridgeReply()>;

  static const Bridge& instance();

  bool has(const std::string& name) const { return ops_.count(name) != 0; }
  // Every operation name, in byte order.
  std::vector<std::string> names() const;
  // The number of arguments `name` takes, or -1 for an unknown name.
  int arity(const std::string& name) const;

  // Checks the name, the argument count and each argument's conversion. On success the result runs the
  // operation when called; on failure nothing runs and the error says what was refused.
  Result<Prepared> prepare(App& app, const std::string& name, const std::vector<Json>& args) const;

  // prepare, then runs the operation on a thread of its own. `done` is called exactly once: on the
  // caller's thread for a refused call, otherwise on the operation's thread.
  void call(App& app, const std::string& name, const std::vector<Json>& args,
            std::function<void(BridgeReply)> done) const;

  struct Invoker {
    int arity = 0;
    std::function<Result<Prepared>(App&, const std::vector<Json>&)> prepare;
  };

 private:
  Bridge();
  std::map<std::string, Invoker> ops_;
};

}  // namespace vessa
