// A test program: shows the environment variables its query names and the local time at the epoch.
#include <cstdlib>
#include <string>

#include "clock.h"
#include "osmiva.h"

void app_main() {
  send_page_head("environment");
  std::string names = get_form_value("n");  // several "n" fields arrive joined by ";"
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    const char* value = std::getenv(name.c_str());
    send_line(escape_html(name) + (value ? "=" + escape_html(value) : std::string(" is unset")) + "<br>");
    start = end + 1;
  }
  send_line("The epoch here: " + general_date_time_text(local_time_at(0)) + "<br>");
  send_page_foot();
}
