// The image response of the counters, clocks and hit loggers, and the choice of a clock glyph.
#include "glyphs.h"

#include <cmath>

#include "clock.h"
#include "conversions.h"
#include "files.h"
#include "osmiva.h"
#include "output.h"
#include "text.h"

void send_image_header() {
  send_line("Status: 200 OK");
  send_line("Content-type: image/gif\r\n");
}

void send_raw_bytes(const char* bytes, std::size_t count) {
  write_handle(stdout_handle, std::string_view(bytes, count));
}

void send_image_file(const std::string& name) {
  std::string bytes = read_file_bytes(program_path(name), name);
  send_raw_bytes(bytes.data(), bytes.size());
}

void send_table_glyph(std::span<const std::string_view> glyph_table, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= glyph_table.size()) {
    raise_error(err_subscript, "Subscript out of range");
  }
  static image_buffer buffer;
  int count = hex_to_bytes(glyph_table[static_cast<std::size_t>(index)], buffer);
  send_image_header();
  send_raw_bytes(buffer.data(), static_cast<std::size_t>(count));
}

bool is_position_text(const std::string& position) {
  return position >= "1" && position <= "6";
}

int position_number(const std::string& position) {
  double value = std::nearbyint(leading_number(position));  // halves to even, as the old runtime did
  return value >= 1 && value <= 1000 ? static_cast<int>(value) : 0;
}

namespace {

char32_t ascii_upper(char32_t ch) {
  return ch >= U'a' && ch <= U'z' ? ch - U'a' + U'A' : ch;
}

}  // namespace

int choose_clock_glyph(const std::string& position) {
  if (!is_position_text(position)) return clock_blank_index;
  std::string time_text = clock_time_text(current_local_time());
  std::u32string characters;
  for (std::size_t at = 0; at < time_text.size();) characters += next_utf8(time_text, at);

  std::size_t n = static_cast<std::size_t>(position_number(position));
  if (n < 1 || n > characters.size()) return clock_blank_index;
  char32_t ch = ascii_upper(characters[n - 1]);
  int index = clock_blank_index;
  if (ch >= U'0' && ch <= U'9') {
    index = static_cast<int>(ch - U'0');
  } else if (ch == U':') {
    index = clock_colon_index;
  } else if (ch == U'A') {
    index = clock_am_index;
  } else if (ch == U'P') {
    index = clock_pm_index;
  }
  std::u32string pair = characters.substr(n - 1, 2);
  if (pair == U"午前") index = clock_am_index;
  if (pair == U"午後") index = clock_pm_index;
  return index;
}
