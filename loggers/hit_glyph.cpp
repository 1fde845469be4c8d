// The hit loggers' one built-in glyph and the response that carries it.
#include "hit_glyph.h"

#include "glyph_texts.h"
#include "glyphs.h"

namespace {

constexpr std::string_view glyph_table[] = {glyph_digit_0};

}  // namespace

void send_hit_glyph() {
  send_table_glyph(glyph_table, 0);
}
