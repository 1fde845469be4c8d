// timer: the clock that sends its glyphs from the files time/0.gif to time/13.gif.
#include <string>

#include "glyphs.h"
#include "osmiva.h"

void app_main() {
  int index = choose_clock_glyph(get_form_value("p"));
  send_image_header();
  send_image_file("time/" + std::to_string(index) + ".gif");
}
