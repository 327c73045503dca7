// A stand-in game process: sleeps, optionally with a child of its own, until it is killed.
// Usage: sleeper SECONDS [--child] [--ignore-term]
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    if (std::strcmp(argv[i], "--child") == 0 && fork() == 0) {
      sleep(static_cast<unsigned>(seconds));
      return 0;
    }
  }
  sleep(static_cast<unsigned>(seconds));
  return 0;
}
