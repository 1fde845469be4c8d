// Raising run-time errors, and the mapping from errno to the classic file error numbers.
#include "runtime_error.h"

#include <cerrno>

#include "files.h"

// The C library's own texts for the failures a data file can meet; strerror itself would pull the
// message catalogue machinery into every static program.
std::string error_reason(int saved_errno) {
  switch (saved_errno) {
    case EISDIR: return "Is a directory";
    case ENOSPC: return "No space left on device";
    case EDQUOT: return "Disk quota exceeded";
    case EIO: return "Input/output error";
    case EEXIST: return "File exists";
    case ENAMETOOLONG: return "File name too long";
    case ELOOP: return "Too many levels of symbolic links";
    case EMFILE: return "Too many open files";
    case ENFILE: return "Too many open files in system";
    case EBUSY: return "Device or resource busy";
    case ETXTBSY: return "Text file busy";
    case EFBIG: return "File too large";
    case EXDEV: return "Invalid cross-device link";
    case ENOTEMPTY: return "Directory not empty";
    case EINVAL: return "Invalid argument";
    case ENXIO: return "No such device or address";
    default: return "error " + std::to_string(saved_errno);
  }
}

void raise_error(int number, std::string description) {
  throw run_time_error{number, std::move(description)};
}

void raise_file_error(int saved_errno, const std::string& path, const std::string& shown_name) {
  switch (saved_errno) {
    case ENOENT:
      if (!parent_directory_exists(path)) raise_error(err_path_not_found, "Path not found: " + shown_name);
      raise_error(err_file_not_found, "File not found: " + shown_name);
    case ENOTDIR:
      raise_error(err_path_not_found, "Path not found: " + shown_name);
    case EACCES:
    case EPERM:
    case EROFS:
      raise_error(err_permission_denied, "Permission denied: " + shown_name);
    default:
      raise_error(err_path_file_access,
                  "Path/File access error: " + shown_name + " (" + error_reason(saved_errno) + ")");
  }
}
