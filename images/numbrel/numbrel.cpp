// numbrel: an access counter drawn by six image elements; each request answers one digit as a built-in glyph.
#include "count_file.h"
#include "glyph_texts.h"
#include "glyphs.h"
#include "osmiva.h"

namespace {

// Digits 0 to 9, then the blank at counter_blank_index.
constexpr std::string_view glyph_table[] = {
    glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3, glyph_digit_4, glyph_digit_5,
    glyph_digit_6, glyph_digit_7, glyph_digit_8, glyph_digit_9, glyph_blank,
};

}  // namespace

void app_main() {
  send_table_glyph(glyph_table, choose_counter_glyph().index);
}
