// horvik: a clock drawn by six image elements; each request answers one glyph of the time, built in.
#include "glyph_texts.h"
#include "glyphs.h"
#include "osmiva.h"

namespace {

// Digits 0 to 9, the colon, AM, PM and the blank, at the clock's glyph indices.
constexpr std::string_view glyph_table[] = {
    glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3, glyph_digit_4, glyph_digit_5, glyph_digit_6,
    glyph_digit_7, glyph_digit_8, glyph_digit_9, glyph_colon,   glyph_am,      glyph_pm,      glyph_blank,
};

}  // namespace

void app_main() {
  send_table_glyph(glyph_table, choose_clock_glyph(get_form_value("p")));
}
