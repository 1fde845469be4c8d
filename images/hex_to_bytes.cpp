// Decoding of the hexadecimal glyph texts, kept apart from the response so the glyph file writer can use it.
#include "glyphs.h"
#include "runtime_error.h"

namespace {

int hex_digit_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  raise_error(err_type_mismatch, "Type mismatch");
}

}  // namespace

int hex_to_bytes(std::string_view glyph_text, image_buffer& buffer) {
  std::size_t count = glyph_text.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > static_cast<std::size_t>(image_buffer_last_index)) raise_error(err_subscript, "Subscript out of range");
    buffer[i] = static_cast<char>(hex_digit_value(glyph_text[2 * i]) * 16 + hex_digit_value(glyph_text[2 * i + 1]));
  }
  return static_cast<int>(count);
}
