// Standard output written directly when it is a regular file, spooled in memory otherwise.
#include "output.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct output_state {
  bool decided = false;
  bool spooled = false;
  std::string spool;
};

output_state& output() {
  static output_state state;
  if (!state.decided) {
    struct stat st {};
    state.spooled = !(::fstat(1, &st) == 0 && S_ISREG(st.st_mode));
    state.decided = true;
  }
  return state;
}

// A failed or short write is ignored, as the response writer has always done; EINTR is retried.
void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_handle(int handle, std::string_view bytes) {
  if (handle == 1 && output().spooled) {
    output().spool.append(bytes);
    return;
  }
  write_raw(handle, bytes);
}

void rewind_output() {
  if (output().spooled) {
    output().spool.clear();
  } else {
    ::lseek(1, 0, SEEK_SET);
  }
}

void cut_output_here() {
  if (output().spooled) return;  // the spool ends where the last write ended
  off_t here = ::lseek(1, 0, SEEK_CUR);
  if (here >= 0) (void)::ftruncate(1, here);
}

void finish_output() {
  output_state& state = output();
  if (!state.spooled) return;
  write_raw(1, state.spool);
  state.spool.clear();
}
