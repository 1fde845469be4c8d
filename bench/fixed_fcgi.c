/* The FastCGI floor: a responder (listening socket on fd 0) that answers every request with empty.c's fixed response. */
#include <sys/socket.h>
#include <unistd.h>

static const char response[] =
    "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><BODY>empty</BODY></HTML>\r\n";

enum { begin_request = 1, end_request = 3, stdout_record = 6, stdin_record = 5 };

static int read_all(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return 0;
    p += got;
    n -= (size_t)got;
  }
  return 1;
}

static int send_record(int fd, int type, int id, const void *content, int length) {
  unsigned char head[8] = {1, (unsigned char)type, (unsigned char)(id >> 8), (unsigned char)id,
                           (unsigned char)(length >> 8), (unsigned char)length, 0, 0};
  if (write(fd, head, 8) != 8) return 0;
  return length == 0 || write(fd, content, (size_t)length) == length;
}

int main(void) {
  /* A record's content and padding together are at most 65535 + 255 bytes. */
  static unsigned char content[65535 + 255];
  for (;;) {
    int conn = accept(0, 0, 0);
    if (conn < 0) continue;
    unsigned char head[8];
    int keep = 0;
    while (read_all(conn, head, 8)) {
      int id = head[2] << 8 | head[3], length = head[4] << 8 | head[5];
      if (!read_all(conn, content, (size_t)(length + head[6]))) break;
      if (head[1] == begin_request && length >= 3) keep = content[2] & 1;
      if (head[1] != stdin_record || length != 0) continue;
      /* The empty stdin record ends the request: answer it. */
      static const unsigned char complete[8] = {0};
      if (!send_record(conn, stdout_record, id, response, sizeof response - 1) ||
          !send_record(conn, stdout_record, id, 0, 0) || !send_record(conn, end_request, id, complete, 8) || !keep)
        break;
    }
    close(conn);
  }
}
