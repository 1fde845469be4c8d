// Count files NAME.txt next to the program: one line of at least six digits, guarded by NAME.lock.
#include "count_file.h"

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "conversions.h"
#include "files.h"
#include "glyphs.h"
#include "osmiva.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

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

// The counter's lock NAME.lock: exclusive for the one request that counts, shared for the readers.
// The count file is rewritten in place under it (a rename over it would cost ext4 a data flush on
// every visit), so a reader that holds it sees the old count or the new one, never part of a write.
struct counter_lock {
  file_descriptor file;
  int open_error;
  // Opened read-only (enough for flock), created when missing.
  explicit counter_lock(const std::string& counter_name)
      : file(::open(program_path(counter_name + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)),
        open_error(file.fd < 0 ? errno : 0) {}
  void wait(const std::string& counter_name, int operation) {
    std::string name = counter_name + ".lock";
    if (file.fd < 0) raise_file_error(open_error, program_path(name), name);
    while (::flock(file.fd, operation) != 0) {
      if (errno != EINTR) raise_file_error(errno, program_path(name), name);
    }
  }
};

std::string read_whole(int fd, const std::string& counter_name) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_file_error(errno, program_path(count_file_name(counter_name)), count_file_name(counter_name));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A reading position: the count as it stands; a missing file is a count of 0.
long long stored_count(const std::string& counter_name) {
  std::string name = count_file_name(counter_name);
  file_descriptor count_file(::open(program_path(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (count_file.fd < 0) {
    if (errno == ENOENT) return 0;
    raise_file_error(errno, program_path(name), name);
  }
  // Where no lock can be opened (a read-only installation) nothing can count either: read as it is.
  counter_lock shared(counter_name);
  if (shared.file.fd >= 0) shared.wait(counter_name, LOCK_SH);
  return count_in_file_text(read_whole(count_file.fd, counter_name));
}

// Position 1: one more visit, read and written under the exclusive lock. A count file that exists
// but cannot be read is left alone.
long long advance_count(const std::string& counter_name) {
  counter_lock exclusive(counter_name);
  exclusive.wait(counter_name, LOCK_EX);
  std::string name = count_file_name(counter_name);
  std::string path = program_path(name);
  file_descriptor count_file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (count_file.fd < 0) raise_file_error(errno, path, name);
  long long count = count_in_file_text(read_whole(count_file.fd, counter_name)) + 1;
  if (count > largest_count) raise_error(err_overflow, "Overflow");
  std::string line = zero_padded(count, 6) + "\r\n";
  ssize_t written = ::pwrite(count_file.fd, line.data(), line.size(), 0);
  if (written != static_cast<ssize_t>(line.size())) raise_file_error(written < 0 ? errno : ENOSPC, path, name);
  if (::ftruncate(count_file.fd, static_cast<off_t>(line.size())) != 0) raise_file_error(errno, path, name);
  return count;
}

}  // namespace

bool is_counter_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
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
