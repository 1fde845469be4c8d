// Count files NAME.txt next to the program: one line of at least six digits, locked while it is read or counted.
#include "count_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "conversions.h"
#include "files.h"
#include "glyphs.h"
#include "osmiva.h"
#include "text.h"

namespace {

// The first value of the file as a sequential read takes it: up to a comma or the line end,
// blanks trimmed, or the text between quotes.
std::string_view first_value(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    return text.substr(0, text.find('"'));
  }
  text = text.substr(0, text.find_first_of(",\r\n"));
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number, whole text: sign, digits with an optional fraction, an optional exponent.
std::optional<double> decimal_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return leading_number(text);
}

// Counts stay exact in a double and far from any overflow of the arithmetic.
constexpr double largest_count = 1e15;

std::string count_file_name(const std::string& counter_name) {
  return counter_name + ".txt";
}

// A stranger can name counters at will: past this many count files a new name makes none.
constexpr std::size_t count_files_limit = COUNT_FILES_LIMIT;

// Whether `counter_name` has no count file while the folder already holds the limit's number of
// "*.txt" files. The folder is read only for a name without a file, and only up to the limit.
bool new_counter_over_limit(const std::string& counter_name) {
  if (::access(program_path(count_file_name(counter_name)).c_str(), F_OK) == 0 || errno != ENOENT) return false;
  DIR* folder = ::opendir(program_directory().c_str());
  if (folder == nullptr) return false;
  std::size_t count_files = 0;
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name.size() > 4 && name.ends_with(".txt") && ++count_files >= count_files_limit) break;
  }
  ::closedir(folder);
  return count_files >= count_files_limit;
}

// The count file is its own lock: exclusive for the one request that counts, shared for the readers.
// It is rewritten in place under it (a rename over it would cost ext4 a data flush on every visit),
// so a reader that holds it sees the old count or the new one, never part of a write.

// A reading position: the count as it stands; a missing file is a count of 0.
long long stored_count(const std::string& counter_name) {
  std::string name = count_file_name(counter_name);
  std::string path = program_path(name);
  file_descriptor count_file(open_site_file(path, O_RDONLY));
  if (count_file.fd < 0) {
    if (errno == ENOENT) return 0;
    raise_file_error(errno, path, name);
  }
  wait_for_lock(count_file.fd, lock_mode::shared, path, name);
  return count_in_file_text(read_all(count_file.fd, path, name));
}

// Writes `line` over the start of the file and cuts it there. A write cut short (a full disk, a
// size limit) puts the old bytes back: the count is the new one or the old one, never a mix.
void rewrite_count(int fd, const std::string& old_text, const std::string& line, const std::string& path,
                   const std::string& name) {
  ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
  if (written == static_cast<ssize_t>(line.size())) {
    if (line.size() < old_text.size() && ::ftruncate(fd, static_cast<off_t>(line.size())) != 0) {
      raise_file_error(errno, path, name);
    }
    return;
  }
  int saved = written < 0 ? errno : ENOSPC;
  if (written > 0) {
    // Only bytes that were there before were overwritten by what did fit; what lies past the old
    // end is cut off again.
    std::size_t overwritten = std::min(static_cast<std::size_t>(written), old_text.size());
    if (::pwrite(fd, old_text.data(), overwritten, 0) != static_cast<ssize_t>(overwritten) ||
        ::ftruncate(fd, static_cast<off_t>(old_text.size())) != 0) {
      raise_error(err_path_file_access, "Path/File access error: " + name +
                                            " (a count cut short could not be put back: " + error_reason(errno) + ")");
    }
  }
  raise_file_error(saved, path, name);
}

// Position 1: one more visit, read and written under the exclusive lock. A count file that exists
// but cannot be read is left alone; one that this request made and could not write is removed.
long long advance_count(const std::string& counter_name) {
  std::string name = count_file_name(counter_name);
  std::string path = program_path(name);
  locked_file opened = open_locked_for_writing(path, name, O_RDWR);
  try {
    std::string old_text = read_all(opened.file.fd, path, name);
    long long count = count_in_file_text(old_text) + 1;
    if (count > largest_count) raise_error(err_overflow, "Overflow");
    rewrite_count(opened.file.fd, old_text, zero_padded(count, 6) + "\r\n", path, name);
    return count;
  } catch (const run_time_error&) {
    remove_created_file(opened, path);
    throw;
  }
}

}  // namespace

bool is_counter_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  // The site's own text files beside the counters, in any letter case (a case-blind file system
  // takes LOG.txt for log.txt): one image request must never replace the hit log or the feedback.
  static constexpr std::array<std::string_view, 2> site_text_files = {"log", "kansou"};
  return std::none_of(site_text_files.begin(), site_text_files.end(),
                      [name](std::string_view reserved) { return equal_ignoring_ascii_case(name, reserved); });
}

long long count_in_file_text(std::string_view file_text) {
  std::optional<double> value = decimal_number(first_value(file_text));
  if (!value) return 0;
  double rounded = std::nearbyint(*value);  // halves to even
  if (!(std::fabs(rounded) <= largest_count)) raise_error(err_overflow, "Overflow");
  return static_cast<long long>(rounded);
}

counter_glyph choose_counter_glyph() {
  std::string position = get_form_value("p");
  std::string counter_name = get_form_value("c");
  if (counter_name <= " ") counter_name = "counter";
  if (!is_position_text(position)) return {counter_blank_index, false};
  if (!is_counter_name(counter_name)) return {counter_blank_index, true};
  if (new_counter_over_limit(counter_name)) return {counter_blank_index, true};

  // A counter image never fails over its count: what cannot be read or written shows as it stands.
  std::string count_text = "000000";
  try {
    long long count = position == "1" ? advance_count(counter_name) : stored_count(counter_name);
    count_text = zero_padded(count, 6);
  } catch (const run_time_error&) {
  }
  int n = position_number(position);
  int index = 0;  // a position beyond the count's digits shows 0
  if (n >= 1 && static_cast<std::size_t>(n) <= count_text.size()) {
    char digit = count_text[static_cast<std::size_t>(n) - 1];
    if (digit >= '0' && digit <= '9') index = digit - '0';
  }
  return {index, true};
}
