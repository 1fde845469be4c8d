// Data files next to the program: whole reads, atomic replacement, locked appends, advisory locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The directory of the running executable, symlinks resolved, without a trailing "/".
const std::string& program_directory();

// A descriptor closed on every way out of the routine that opened it (fd < 0: nothing open).
struct file_descriptor {
  int fd;
  explicit file_descriptor(int descriptor) : fd(descriptor) {}
  ~file_descriptor();
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
};

// program_directory() + "/" + name.
std::string program_path(std::string_view name);

// Every function below names the file as `shown_name` in its errors, never by its absolute path.

// The whole file as bytes.
std::string read_file_bytes(const std::string& path, const std::string& shown_name);

// The whole file, or nothing when it does not exist (a missing directory is still an error).
std::optional<std::string> read_file_if_present(const std::string& path, const std::string& shown_name);

// Writes a temporary file beside `path` and renames it over `path`: readers see old or new, never part.
void replace_file_atomically(const std::string& path, const std::string& shown_name, std::string_view bytes);

// Appends `bytes` with one write to the file opened for appending (created if missing), under its lock.
void append_to_file(const std::string& path, const std::string& shown_name, std::string_view bytes);

// An exclusive advisory lock on the file at `path` (created if missing), held until destruction.
class file_lock {
 public:
  file_lock(const std::string& path, const std::string& shown_name);
  ~file_lock();
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

 private:
  int fd_;
};
