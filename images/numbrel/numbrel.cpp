// numbrel: an access counter drawn by six image elements; each request answers one digit as a built-in glyph.
#include "count_file.h"
#include "glyph_texts.h"
#include "glyphs.h"
#include "osmiva.h"

void app_main() {
  send_table_glyph(counter_glyph_set, choose_counter_glyph().index);
}
