// A slower disk for install_bench.sh, loaded with LD_PRELOAD into the launcher and into every process of the
// shell pipeline alike: each flush (fsync, fdatasync, syncfs, sync) waits, before the real call, a time in
// proportion to the bytes it has to write, as a disk with a slower write-and-flush would keep it waiting.
//
// What a flush has to write is counted from the kernel's own account of the bytes each process dirtied
// (/proc/self/io: write_bytes less cancelled_write_bytes), so that writes made inside other libraries
// (stdio, copy_file_range) count too. The processes share one count of bytes written and not yet flushed,
// in the file VESSA_SLOW_FLUSH_STATE: a process adds what it dirtied when it flushes and when it exits, so a
// `sync` after `unzip` and `cp` pays for their bytes. A file flush pays for what its file grew by since its
// last flush (no more than the shared count); syncfs and sync pay for the whole count. The emulated
// disk does one thing at a time: flushes asked for at once wait one after the other. Write-back that the
// kernel starts on its own or on request (sync_file_range) earns nothing: the emulated disk writes only when
// flushed, for both sides alike.
//
// VESSA_SLOW_FLUSH_NS_PER_MIB: the extra nanoseconds per MiB flushed. Without it the library does nothing.
// VESSA_SLOW_FLUSH_LOG: a file that gets one line per flush: the time (CLOCK_MONOTONIC seconds), the process
// and thread, the call, and the bytes it paid for.
// Built as a plain shared library of C functions; it uses nothing of the launcher.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int64_t* shared_pending;   // bytes written by any process and not yet flushed
int64_t* disk_busy_until;  // CLOCK_MONOTONIC nanoseconds until which the emulated disk is busy
int64_t ns_per_mib;
int64_t accounted;  // this process's dirtied bytes already added to the shared count
pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;

// Per file: its size when it was last flushed, so that a flush pays for what was added since.
constexpr size_t kFileSlots = 4096;
struct {
  dev_t dev;
  ino_t ino;
  int64_t flushed;
  int used;
} files[kFileSlots];

int64_t dirtied_by_process() {
  int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  int64_t written = 0, cancelled = 0;
  const char* w = strstr(buf, "\nwrite_bytes: ");
  const char* c = strstr(buf, "cancelled_write_bytes: ");
  if (w) written = strtoll(w + 14, nullptr, 10);
  if (c) cancelled = strtoll(c + 23, nullptr, 10);
  return written - cancelled;
}

// Adds what this process dirtied since it last looked to the shared count. Called with `mu` held.
void account_locked() {
  int64_t now = dirtied_by_process();
  __atomic_add_fetch(shared_pending, now - accounted, __ATOMIC_SEQ_CST);
  accounted = now;
}

// Takes up to `want` bytes (all when negative) off the shared count and gives how many were taken.
int64_t take(int64_t want) {
  int64_t have = __atomic_load_n(shared_pending, __ATOMIC_SEQ_CST);
  for (;;) {
    if (have <= 0) return 0;
    int64_t got = want < 0 || want > have ? have : want;
    if (__atomic_compare_exchange_n(shared_pending, &have, have - got, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return got;
    }
  }
}

void note(const char* call, int64_t bytes) {
  const char* path = getenv("VESSA_SLOW_FLUSH_LOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[160];
  int n = snprintf(line, sizeof line, "%lld.%03ld %d %d %s %lld\n", static_cast<long long>(now.tv_sec),
                   now.tv_nsec / 1000000, getpid(), gettid(), call, static_cast<long long>(bytes));
  if (n > 0) (void)!write(fd, line, static_cast<size_t>(n));
  close(fd);
}

// Waits until the emulated disk has written `bytes` after whatever it was already writing for other flushes:
// the disk is one, so two flushes at once take the time of both, whichever threads or processes ask.
void wait_for(int64_t bytes) {
  if (bytes <= 0) return;
  auto cost = static_cast<int64_t>(static_cast<double>(bytes) / (1024.0 * 1024.0) * static_cast<double>(ns_per_mib));
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t start = now.tv_sec * 1000000000LL + now.tv_nsec;
  int64_t busy = __atomic_load_n(disk_busy_until, __ATOMIC_SEQ_CST);
  int64_t end = 0;
  do {
    end = (busy > start ? busy : start) + cost;
  } while (!__atomic_compare_exchange_n(disk_busy_until, &busy, end, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  struct timespec until = {end / 1000000000, end % 1000000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

// What the file open at `fd` grew by since its last flush, noted as flushed now. Called with `mu` held.
int64_t grown_locked(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  size_t at = static_cast<size_t>(st.st_ino * 2654435761u + st.st_dev) % kFileSlots;
  for (size_t probe = 0; probe < kFileSlots; ++probe, at = (at + 1) % kFileSlots) {
    if (files[at].used && (files[at].dev != st.st_dev || files[at].ino != st.st_ino)) continue;
    int64_t before = files[at].used ? files[at].flushed : 0;
    files[at].used = 1;
    files[at].dev = st.st_dev;
    files[at].ino = st.st_ino;
    files[at].flushed = st.st_size;
    return st.st_size > before ? st.st_size - before : 0;
  }
  return st.st_size;  // the table is full: the whole file
}

void file_flush(int fd, const char* call) {
  if (!shared_pending) return;
  pthread_mutex_lock(&mu);
  account_locked();
  int64_t bytes = take(grown_locked(fd));
  pthread_mutex_unlock(&mu);
  note(call, bytes);
  wait_for(bytes);
}

void whole_flush(const char* call) {
  if (!shared_pending) return;
  pthread_mutex_lock(&mu);
  account_locked();
  int64_t bytes = take(-1);
  pthread_mutex_unlock(&mu);
  note(call, bytes);
  wait_for(bytes);
}

__attribute__((constructor)) void start() {
  const char* rate = getenv("VESSA_SLOW_FLUSH_NS_PER_MIB");
  const char* state = getenv("VESSA_SLOW_FLUSH_STATE");
  if (!rate || !state || atoll(rate) <= 0) return;
  int fd = open(state, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, 4096) != 0) {
    close(fd);
    return;
  }
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return;
  ns_per_mib = atoll(rate);
  accounted = dirtied_by_process();
  disk_busy_until = static_cast<int64_t*>(p) + 1;
  shared_pending = static_cast<int64_t*>(p);
}

__attribute__((destructor)) void stop() {
  if (!shared_pending) return;
  pthread_mutex_lock(&mu);
  account_locked();
  pthread_mutex_unlock(&mu);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  file_flush(fd, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  file_flush(fd, "fdatasync");
  return real(fd);
}

int syncfs(int fd) noexcept {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "syncfs"));
  whole_flush("syncfs");
  return real(fd);
}

void sync() noexcept {
  static auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "sync"));
  whole_flush("sync");
  real();
}

}  // extern "C"
