// A stand-in game: records how it was started into "started.txt" in its working folder, then exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

int main(int argc, char** argv) {
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof cwd)) return 1;
  struct stat in {
  }, null{};
  bool stdinNull = fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev;
  FILE* f = std::fopen("started.txt.tmp", "w");
  if (!f) return 1;
  std::fprintf(f, "cwd=%s\nargc=%d\nstdin_null=%d\nppid_is_init_or_subreaper=%d\n", cwd, argc, stdinNull ? 1 : 0,
               getppid() != 0 ? 1 : 0);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "arg%d=%s\n", i, argv[i]);
  std::fclose(f);
  std::rename("started.txt.tmp", "started.txt");
  return 0;
}
