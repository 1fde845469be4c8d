// A test program: writes half a page, then fails the way the query asks ("fail=13", "fail=bad_alloc").
#include <new>

#include "osmiva.h"

void app_main() {
  send_page_head("half");
  for (int i = 0; i < 200; ++i) send_line("<p>a line of the page that will be thrown away</p>");
  std::string fail = get_form_value("fail");
  if (fail == "bad_alloc") throw std::bad_alloc();
  if (fail == "markup") raise_error(5, "<script>x</script> & more");
  if (!fail.empty()) raise_error(std::stoi(fail), "Test failure");
  send_page_foot();
}
