// horvik: a clock drawn by six image elements; each request answers one glyph of the time, built in.
#include "glyph_texts.h"
#include "glyphs.h"
#include "osmiva.h"

void app_main() {
  send_table_glyph(clock_glyph_set, choose_clock_glyph(get_form_value("p")));
}
