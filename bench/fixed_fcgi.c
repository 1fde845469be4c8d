/* The FastCGI floor: a responder (listening socket on fd 0) that answers every request with empty.c's fixed response. */
#include <string.h>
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

/* Appends a record's header and content to out; returns the bytes appended. */
static size_t put_record(unsigned char *out, int type, int id, const void *content, size_t length) {
  unsigned char head[8] = {1, (unsigned char)type, (unsigned char)(id >> 8), (unsigned char)id,
                           (unsigned char)(length >> 8), (unsigned char)length, 0, 0};
  memcpy(out, head, 8);
  if (length > 0) memcpy(out + 8, content, length);
  return 8 + length;
}

/* The whole answer to request id (the response, the end of stdout, the end of the request) in one write. */
static int send_answer(int fd, int id) {
  static const unsigned char complete[8] = {0};
  unsigned char answer[sizeof response - 1 + 3 * 8 + 8];
  size_t n = put_record(answer, stdout_record, id, response, sizeof response - 1);
  n += put_record(answer + n, stdout_record, id, 0, 0);
  n += put_record(answer + n, end_request, id, complete, 8);
  return write(fd, answer, n) == (ssize_t)n;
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
      if (!send_answer(conn, id) || !keep) break;
    }
    close(conn);
  }
}
