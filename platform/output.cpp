// Standard output written directly when it is a regular file, spooled in memory otherwise.
#include "output.h"

#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "runtime_error.h"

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

// A failed write is ignored, as the response writer has always done: the visitor has gone.
void write_raw(int fd, std::string_view bytes) {
  try {
    write_all(fd, bytes, "standard output", "standard output");
  } catch (const run_time_error&) {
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

void spool_all_output() {
  output_state& state = output();
  state.spooled = true;
  state.spool.clear();
}

std::string take_spooled_output() {
  return std::exchange(output().spool, std::string());
}

void finish_output() {
  output_state& state = output();
  if (!state.spooled) return;
  write_raw(1, state.spool);
  state.spool.clear();
}
