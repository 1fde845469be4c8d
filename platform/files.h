// Data files next to the program: whole reads, atomic durable replacement, locked whole appends, advisory locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

// The directory of the running executable, symlinks resolved, without a trailing "/".
const std::string& program_directory();

// The name of the running executable (symlinks resolved, so "chat" for chat.exe); empty when unknown.
std::string program_file_name();

// A descriptor closed on every way out of the routine that opened it (fd < 0: nothing open).
struct file_descriptor {
  int fd;
  explicit file_descriptor(int descriptor) : fd(descriptor) {}
  ~file_descriptor();
  file_descriptor(file_descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
};

// Opens a file of the site's own (flags as for open, O_CLOEXEC added) never through a symbolic link,
// and only a regular file: a link, a folder, a FIFO or a device planted at its name fails with errno
// set (ELOOP, EISDIR, EINVAL; ENXIO for a FIFO opened to write that nobody reads), as a file that
// cannot be opened, and never waits for a FIFO's other end. The descriptor, or -1.
int open_site_file(const std::string& path, int flags, mode_t mode = 0644);

// The turns an open of a file that other requests create and remove may take before it is refused.
inline constexpr int max_open_attempts = 100;

// program_directory() + "/" + name.
std::string program_path(std::string_view name);

// The directory that would hold `path`: "." for a bare name, "/" for a name at the root.
std::string parent_directory(const std::string& path);

// True when the directory that would hold `path` exists: a missing file there is "File not found",
// anywhere else "Path not found".
bool parent_directory_exists(const std::string& path);

// Every function below names the file as `shown_name` in its errors, never by its absolute path.

// The whole file as bytes.
std::string read_file_bytes(const std::string& path, const std::string& shown_name);

// The whole file, or nothing when it does not exist (a missing directory is still an error).
std::optional<std::string> read_file_if_present(const std::string& path, const std::string& shown_name);

// A folder of the site's own opened to read the files in it by name, to flush it or to lock it
// (links followed, as for any folder on a path): the descriptor, or -1 with errno set.
int open_site_folder(const std::string& path);

// read_file_if_present for the file `name` in the open `folder`, whose path is `folder_path`: each
// file opens without walking the path again, and a small file costs no fstat. As with
// open_site_file, a link or a folder at the name fails; a FIFO is never waited for.
std::optional<std::string> read_file_in_folder_if_present(int folder, const std::string& folder_path,
                                                          const std::string& name,
                                                          const std::string& shown_name);

// The fixed temporary name of a replacement of `path`: ".NAME.tmp" in the same directory. A dot
// file, so that no web server serves it, even in the document root.
std::string temporary_path_for(const std::string& path);

// A replacement written whole and flushed to disk under its temporary name, not yet in place.
// Dropped without being installed (a later step failed), its temporary is removed.
struct staged_file {
  std::string path;
  std::string shown_name;
  std::string temporary;
  bool installed = false;
  staged_file(std::string target, std::string shown, std::string temporary_name)
      : path(std::move(target)), shown_name(std::move(shown)), temporary(std::move(temporary_name)) {}
  ~staged_file();
  // The moved-from one no longer owns the temporary: only the last holder removes it.
  staged_file(staged_file&& other) noexcept
      : path(std::move(other.path)),
        shown_name(std::move(other.shown_name)),
        temporary(std::move(other.temporary)),
        installed(std::exchange(other.installed, true)) {}
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;
};

// Writes `bytes` to temporary_path_for(path) (truncating whatever a killed writer left there) and
// flushes it. The caller holds the lock that guards the target: the temporary name is only ever
// used under it. On failure the temporary is removed and the target is untouched.
staged_file stage_replacement(const std::string& path, const std::string& shown_name, std::string_view bytes);

// Renames the staged file over its target: readers see the old content or the new, never part.
void install_replacement(staged_file& file);

// Flushes the directory holding `path`, so that a rename in it survives a power loss.
void flush_directory_of(const std::string& path, const std::string& shown_name);

// Stages, installs and flushes: a note, a slot or a page that a power loss cannot take back once
// this returns. The caller holds the lock that guards `path`, and with it the temporary's name:
// `temporary`, or temporary_path_for(path) when that is empty.
void replace_file_atomically(const std::string& path, const std::string& shown_name, std::string_view bytes,
                             const std::string& temporary = {});

// Removes the temporary a killed writer may have left beside `path` (the caller holds its lock).
void discard_stale_temporary(const std::string& temporary);

// A data file opened with `access` (O_RDWR, or O_WRONLY | O_APPEND) and locked exclusively,
// created when missing. `created` says that this request made it: a first write that fails takes
// it away again with remove_created_file, so a full disk leaves no empty file where there was none.
// A request that waited on a file removed meanwhile finds it unlinked under the lock and starts over.
// `size` is the file's length once the lock was had.
struct locked_file {
  file_descriptor file;
  bool created;
  off_t size = 0;
};
locked_file open_locked_for_writing(const std::string& path, const std::string& shown_name, int access);
void remove_created_file(const locked_file& opened, const std::string& path);

// Appends `bytes` with one write to the file opened for appending (created if missing), under its
// lock. A write cut short (a full disk, a size limit) is taken back, so the file only ever holds
// whole records; a record a killed writer left half-written is cut by the next append, which finds
// the note ".NAME.tmp" that the killed one left beside the file.
void append_to_file(const std::string& path, const std::string& shown_name, std::string_view bytes);

// Waits for an advisory lock on an open file: shared for readers, exclusive for the one writer.
enum class lock_mode { shared, exclusive };
void wait_for_lock(int fd, lock_mode mode, const std::string& path, const std::string& shown_name);

// Writes all of `bytes` at the descriptor's position, retrying short writes; a run-time error otherwise.
void write_all(int fd, std::string_view bytes, const std::string& path, const std::string& shown_name);

// Reads the open file to its end.
std::string read_all(int fd, const std::string& path, const std::string& shown_name);

// An advisory lock held until destruction: on the lock file at `path` (created if missing), or on
// the folder at `path` itself, which needs no file of its own. Exclusive unless asked for shared.
enum class lock_target { file, directory };
class file_lock {
 public:
  file_lock(const std::string& path, const std::string& shown_name, lock_target target = lock_target::file,
            lock_mode mode = lock_mode::exclusive);
  // The lock file's descriptor: a small record kept in the file is read and written under the lock.
  int descriptor() const { return fd_.fd; }

 private:
  file_descriptor fd_;  // closing it releases the lock; moved with the lock, never copied
};
