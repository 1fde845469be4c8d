// File operations over POSIX calls, each failure a run-time error naming the file as the visitor may see it.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_error.h"

void write_all(int fd, std::string_view bytes, const std::string& path, const std::string& shown_name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error(errno, path, shown_name);
    }
    if (n == 0) raise_file_error(ENOSPC, path, shown_name);  // nothing more fits
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// Reads to the end of a file of about `expected_size` bytes. A read that fills less than it asked
// for has met the end of a regular file, which spares the last read that would return nothing.
std::string read_to_end(int fd, off_t expected_size, bool regular, const std::string& path,
                        const std::string& shown_name) {
  std::string bytes(static_cast<size_t>(expected_size > 0 ? expected_size : 0) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() + 16384);
    size_t asked = bytes.size() - used;
    ssize_t n = ::read(fd, bytes.data() + used, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error(errno, path, shown_name);
    }
    used += static_cast<size_t>(n);
    if (n == 0 || (regular && static_cast<size_t>(n) < asked)) break;
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace

std::string read_all(int fd, const std::string& path, const std::string& shown_name) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) raise_file_error(EISDIR, path, shown_name);
  return read_to_end(fd, st.st_size, S_ISREG(st.st_mode), path, shown_name);
}

void wait_for_lock(int fd, lock_mode mode, const std::string& path, const std::string& shown_name) {
  int operation = mode == lock_mode::shared ? LOCK_SH : LOCK_EX;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) raise_file_error(errno, path, shown_name);
  }
}

file_descriptor::~file_descriptor() {
  if (fd >= 0) ::close(fd);
}

namespace {

// The running executable's path, symlinks resolved; empty when the system does not say.
const std::string& executable_path() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }();
  return path;
}

}  // namespace

const std::string& program_directory() {
  static const std::string directory = [] {
    const std::string& path = executable_path();
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return directory;
}

std::string program_file_name() {
  const std::string& path = executable_path();
  return path.substr(path.rfind('/') + 1);
}

std::string program_path(std::string_view name) {
  std::string path = program_directory();
  if (path != "/") path += '/';
  path += name;
  return path;
}

std::string parent_directory(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool parent_directory_exists(const std::string& path) {
  std::string parent = parent_directory(path);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// O_NONBLOCK keeps an open of a FIFO from waiting for its other end; a regular file ignores it.
int open_regular_file(const std::string& path, int flags, mode_t mode, struct stat& status) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    int saved = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

int open_site_file(const std::string& path, int flags, mode_t mode) {
  struct stat status {};
  return open_regular_file(path, flags, mode, status);
}

std::string read_file_bytes(const std::string& path, const std::string& shown_name) {
  struct stat status {};
  file_descriptor file(open_regular_file(path, O_RDONLY, 0, status));
  if (file.fd < 0) raise_file_error(errno, path, shown_name);
  return read_to_end(file.fd, status.st_size, true, path, shown_name);
}

std::optional<std::string> read_file_if_present(const std::string& path, const std::string& shown_name) {
  struct stat status {};
  file_descriptor file(open_regular_file(path, O_RDONLY, 0, status));
  if (file.fd < 0) {
    int saved = errno;
    if (saved == ENOENT && parent_directory_exists(path)) return std::nullopt;
    raise_file_error(saved, path, shown_name);
  }
  return read_to_end(file.fd, status.st_size, true, path, shown_name);
}

int open_site_folder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string> read_file_in_folder_if_present(int folder, const std::string& folder_path,
                                                          const std::string& name,
                                                          const std::string& shown_name) {
  auto fail = [&](int saved) { raise_file_error(saved, folder_path + "/" + name, shown_name); };
  file_descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno);
  }
  // A read that comes back short, and not empty, has met the end of a regular file (a folder
  // fails it with EISDIR); an empty or a full one is told apart by the file's status.
  char first[4096];
  ssize_t n;
  while ((n = ::read(file.fd, first, sizeof first)) < 0 && errno == EINTR) {
  }
  if (n < 0) fail(errno);
  if (n > 0 && static_cast<size_t>(n) < sizeof first) return std::string(first, static_cast<size_t>(n));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) fail(errno);
  if (!S_ISREG(status.st_mode)) fail(EINVAL);
  std::string bytes(first, static_cast<size_t>(n));
  if (n > 0) bytes += read_to_end(file.fd, status.st_size - n, true, folder_path + "/" + name, shown_name);
  return bytes;
}

std::string temporary_path_for(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string::size_type name_start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_start) + "." + path.substr(name_start) + ".tmp";
}

namespace {

staged_file stage_as(const std::string& path, const std::string& shown_name, std::string_view bytes,
                     const std::string& temporary) {
  file_descriptor file(open_site_file(temporary, O_WRONLY | O_CREAT | O_TRUNC));
  if (file.fd < 0) raise_file_error(errno, path, shown_name);
  // From here a failure removes the temporary (a full disk gets its space back) before the close.
  staged_file staged(path, shown_name, temporary);
  write_all(file.fd, bytes, path, shown_name);
  int failure = 0;
  if (::fsync(file.fd) != 0) failure = errno;
  if (::close(file.fd) != 0 && failure == 0) failure = errno;
  file.fd = -1;
  if (failure != 0) raise_file_error(failure, path, shown_name);
  return staged;
}

}  // namespace

staged_file stage_replacement(const std::string& path, const std::string& shown_name, std::string_view bytes) {
  return stage_as(path, shown_name, bytes, temporary_path_for(path));
}

staged_file::~staged_file() {
  if (!installed) ::unlink(temporary.c_str());
}

void install_replacement(staged_file& file) {
  if (::rename(file.temporary.c_str(), file.path.c_str()) != 0) raise_file_error(errno, file.path, file.shown_name);
  file.installed = true;
}

void flush_directory_of(const std::string& path, const std::string& shown_name) {
  file_descriptor dir(open_site_folder(parent_directory(path)));
  if (dir.fd < 0) raise_file_error(errno, path, shown_name);
  if (::fsync(dir.fd) != 0) raise_file_error(errno, path, shown_name);
}

void replace_file_atomically(const std::string& path, const std::string& shown_name, std::string_view bytes,
                             const std::string& temporary) {
  staged_file file = stage_as(path, shown_name, bytes, temporary.empty() ? temporary_path_for(path) : temporary);
  install_replacement(file);
  flush_directory_of(path, shown_name);
}

void discard_stale_temporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
}

locked_file open_locked_for_writing(const std::string& path, const std::string& shown_name, int access) {
  // Each turn is a file removed or made by another request between two calls: a few turns at most,
  // unless something is at work against the file.
  for (int attempt = 0; attempt < max_open_attempts; ++attempt) {
    bool created = false;
    int fd = open_site_file(path, access);
    if (fd < 0 && errno == ENOENT) {
      fd = open_site_file(path, access | O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) raise_file_error(errno, path, shown_name);
    locked_file opened{file_descriptor(fd), created};
    wait_for_lock(fd, lock_mode::exclusive, path, shown_name);
    struct stat status {};
    if (::fstat(fd, &status) != 0) raise_file_error(errno, path, shown_name);
    if (status.st_nlink > 0) {
      opened.size = status.st_size;
      return opened;
    }
  }
  raise_file_error(EBUSY, path, shown_name);
}

void remove_created_file(const locked_file& opened, const std::string& path) {
  if (opened.created) ::unlink(path.c_str());
}

namespace {

// The note an append leaves beside its file while it writes: "START LENGTH\n", the file's length
// before the record and the record's. A writer killed in the middle of its write leaves it, and the
// next one (under the lock) cuts a record that did not get all of its bytes.
std::string append_note_text(off_t start, size_t length) {
  return std::to_string(start) + " " + std::to_string(length) + "\n";
}

// The file's length once the record of an interrupted append is taken back, or `size` when there
// is nothing to take back (no note, or one cut short while it was written: the record was not begun).
off_t length_without_torn_record(const std::string& note, off_t size, const std::string& shown_name) {
  std::optional<std::string> text = read_file_if_present(note, shown_name);
  if (!text || text->empty() || text->back() != '\n') return size;
  long long start = -1;
  long long length = -1;
  if (std::sscanf(text->c_str(), "%lld %lld", &start, &length) != 2 || start < 0 || length < 0) return size;
  if (size > start && size < start + length) return static_cast<off_t>(start);
  return size;
}

}  // namespace

void append_to_file(const std::string& path, const std::string& shown_name, std::string_view bytes) {
  locked_file opened = open_locked_for_writing(path, shown_name, O_WRONLY | O_APPEND);
  std::string note = temporary_path_for(path);
  off_t whole = length_without_torn_record(note, opened.size, shown_name);
  if (whole != opened.size) {
    if (::ftruncate(opened.file.fd, whole) != 0) raise_file_error(errno, path, shown_name);
    opened.size = whole;
  }
  {
    // Not flushed: it guards against a killed process, and a power loss takes the record's pages too.
    file_descriptor note_file(open_site_file(note, O_WRONLY | O_CREAT | O_TRUNC));
    if (note_file.fd < 0) {
      int saved = errno;
      remove_created_file(opened, path);
      raise_file_error(saved, path, shown_name);
    }
    try {
      write_all(note_file.fd, append_note_text(opened.size, bytes.size()), path, shown_name);
    } catch (const run_time_error&) {
      ::unlink(note.c_str());
      remove_created_file(opened, path);
      throw;
    }
  }
  try {
    write_all(opened.file.fd, bytes, path, shown_name);
  } catch (const run_time_error&) {
    // Half a record would glue the next one onto it for good. When it cannot be taken back, the
    // note stays for the next writer to cut it, and this request still fails.
    if (::ftruncate(opened.file.fd, opened.size) != 0) {
      raise_error(err_path_file_access, "Path/File access error: " + shown_name +
                                            " (a record cut short could not be taken back: " + error_reason(errno) + ")");
    }
    ::unlink(note.c_str());
    remove_created_file(opened, path);
    throw;
  }
  ::unlink(note.c_str());
}

file_lock::file_lock(const std::string& path, const std::string& shown_name, lock_target target, lock_mode mode)
    : fd_(target == lock_target::file ? open_site_file(path, O_RDWR | O_CREAT)
                                      : open_site_folder(path)) {
  if (fd_.fd < 0) {
    // A missing folder is the path of the file inside it that cannot be found.
    if (target == lock_target::directory && errno == ENOENT) raise_error(err_path_not_found, "Path not found: " + shown_name);
    raise_file_error(errno, path, shown_name);
  }
  wait_for_lock(fd_.fd, mode, path, shown_name);  // on failure, the member's destructor closes it
}

