// cookie: sets a test cookie and sends the browser on to the calendar five seconds later.
#include "osmiva.h"

void app_main() {
  // The original expiry (1999) has passed and would make browsers drop the cookie at once.
  send_line("Set-Cookie:test=test; expires=Fri, 31-Dec-2049 23:59:59 GMT; path=/scripts/ ");
  send_line("Content-type: text/html\r\n");
  send_line("<HTML><HEAD>");
  send_line("<TITLE>COOKIE TEST</TITLE>");
  send_line("<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>");
  send_line("<META HTTP-EQuiv=Refresh Content=\"5; URL=/scripts/calendar.exe\">");
  send_line("</HEAD>");
  send_line("<BODY bgcolor=#DDFFDD>");
  send_line("Cookieを送りましたよ。");
  send_page_foot();
}
