// File operations over POSIX calls, each failure a run-time error naming the file as the visitor may see it.
#include "files.h"

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_error.h"

namespace {

void write_all(int fd, std::string_view bytes, const std::string& path, const std::string& shown_name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error(errno, path, shown_name);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_all(int fd, const std::string& path, const std::string& shown_name) {
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) raise_file_error(EISDIR, path, shown_name);
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_file_error(errno, path, shown_name);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

file_descriptor::~file_descriptor() {
  if (fd >= 0) ::close(fd);
}

const std::string& program_directory() {
  static const std::string directory = [] {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string(".");
    std::string path(buf, static_cast<size_t>(n));
    std::string::size_type slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return directory;
}

std::string program_path(std::string_view name) {
  std::string path = program_directory();
  if (path != "/") path += '/';
  path += name;
  return path;
}

std::string read_file_bytes(const std::string& path, const std::string& shown_name) {
  file_descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) raise_file_error(errno, path, shown_name);
  return read_all(file.fd, path, shown_name);
}

std::optional<std::string> read_file_if_present(const std::string& path, const std::string& shown_name) {
  file_descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    int saved = errno;
    if (saved == ENOENT && parent_directory_exists(path)) return std::nullopt;
    raise_file_error(saved, path, shown_name);
  }
  return read_all(file.fd, path, shown_name);
}

void replace_file_atomically(const std::string& path, const std::string& shown_name, std::string_view bytes) {
  std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    file_descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.fd < 0) raise_file_error(errno, path, shown_name);
    try {
      write_all(file.fd, bytes, path, shown_name);
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    if (::close(file.fd) != 0) {
      int saved = errno;
      file.fd = -1;
      ::unlink(temporary.c_str());
      raise_file_error(saved, path, shown_name);
    }
    file.fd = -1;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    raise_file_error(saved, path, shown_name);
  }
}

void append_to_file(const std::string& path, const std::string& shown_name, std::string_view bytes) {
  file_descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (file.fd < 0) raise_file_error(errno, path, shown_name);
  while (::flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) raise_file_error(errno, path, shown_name);
  }
  write_all(file.fd, bytes, path, shown_name);
}

file_lock::file_lock(const std::string& path, const std::string& shown_name)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (fd_ < 0) raise_file_error(errno, path, shown_name);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int saved = errno;
      ::close(fd_);
      raise_file_error(saved, path, shown_name);
    }
  }
}

file_lock::~file_lock() {
  ::close(fd_);
}
