// log: a hit logger called from an image element; answers the digit 0 glyph and appends a line to log.txt.
#include "clock.h"
#include "files.h"
#include "hit_glyph.h"
#include "osmiva.h"
#include "text.h"

void app_main() {
  send_hit_glyph();
  std::string line = general_date_time_text(current_local_time()) + "," + CGI_RemoteAddr + "," + CGI_RemoteHost +
                     "," + CGI_UserAgent + "\r\n";
  // One write under the file's lock: concurrent visits each add one whole line.
  append_to_file(program_path("log.txt"), "log.txt", utf8_to_cp932(line));
}
