// counter: the access counter that sends its digits from the glyph files digit/0.gif to digit/10.gif.
#include <string>

#include "count_file.h"
#include "glyphs.h"
#include "osmiva.h"

void app_main() {
  counter_glyph glyph = choose_counter_glyph();
  send_image_header();
  std::string file = "digit/" + std::to_string(glyph.index) + ".gif";
  if (!glyph.position_valid) {
    send_image_file(file);
    return;
  }
  // For a counter position a missing or unreadable digit file leaves the header alone.
  try {
    send_image_file(file);
  } catch (const run_time_error&) {
  }
}
