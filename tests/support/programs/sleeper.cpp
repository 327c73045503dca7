// A stand-in game process: sleeps, optionally with a child of its own, until it is killed.
// Usage: sleeper SECONDS [--child] [--ignore-term] [--exit-on-term] [--ready]
// --exit-on-term: a game that saves and closes when asked to (SIGTERM), ending with code 0 rather than by
// the signal. --ready: prints "ready" once the signals are set up, for a test to wait on.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    if (std::strcmp(argv[i], "--exit-on-term") == 0) signal(SIGTERM, [](int) { _exit(0); });
    if (std::strcmp(argv[i], "--child") == 0 && fork() == 0) {
      sleep(static_cast<unsigned>(seconds));
      return 0;
    }
  }
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready") == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
  sleep(static_cast<unsigned>(seconds));
  return 0;
}
