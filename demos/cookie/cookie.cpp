// cookie: sets a test cookie and sends the browser on to the calendar five seconds later.
#include "osmiva.h"

void app_main() {
  // The original expiry (1999) has passed and would make browsers drop the cookie at once.
  send_line("Set-Cookie:test=test; expires=Fri, 31-Dec-2049 23:59:59 GMT; path=/scripts/ ");
  send_line("Content-type: text/html\r\n");
  send_refresh_page_head("COOKIE TEST", 5, "/scripts/calendar.exe", "<BODY bgcolor=#DDFFDD>");
  send_line("Cookieを送りましたよ。");
  send_page_foot();
}
