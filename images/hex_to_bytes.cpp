// Decoding of the hexadecimal glyph texts, kept apart from the response so the glyph file writer can use it.
#include "conversions.h"
#include "glyphs.h"
#include "runtime_error.h"

namespace {

int glyph_digit(char digit) {
  int value = hex_digit_value(digit);
  if (value < 0) raise_error(err_type_mismatch, "Type mismatch");
  return value;
}

}  // namespace

int hex_to_bytes(std::string_view glyph_text, image_buffer& buffer) {
  std::size_t count = glyph_text.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > static_cast<std::size_t>(image_buffer_last_index)) raise_error(err_subscript, "Subscript out of range");
    buffer[i] = static_cast<char>(glyph_digit(glyph_text[2 * i]) * 16 + glyph_digit(glyph_text[2 * i + 1]));
  }
  return static_cast<int>(count);
}
