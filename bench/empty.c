/* The floor: an empty C program that writes a fixed CGI response. */
#include <unistd.h>

int main(void) {
  static const char response[] =
      "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><BODY>empty</BODY></HTML>\r\n";
  (void)write(1, response, sizeof response - 1);
  return 0;
}
