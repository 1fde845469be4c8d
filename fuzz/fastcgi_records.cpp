// Fuzzes the FastCGI responder: a connection's records, params and body through to a request and back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fastcgi.h"
#include "fuzz_support.h"
#include "osmiva.h"

extern char** environ;

// A small program over the request: reads its fields, writes lines, fails when asked.
void app_main() {
  send_page_head("fuzz");
  send_line(escape_html(get_form_value("a")));
  if (!get_form_value("fail").empty()) raise_error(err_type_mismatch, "asked to fail");
  send_page_foot();
}

namespace {

int connection_input() {
  static int fd = memfd_create("fastcgi-input", 0);
  if (fd < 0) property_failed("memfd_create");
  return fd;
}

int discarded_output() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) property_failed("opening /dev/null");
  return fd;
}

}  // namespace

// Input: the bytes a web server sends on one connection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int in = connection_input();
  if (ftruncate(in, 0) != 0 || pwrite(in, data, size, 0) != static_cast<ssize_t>(size) || lseek(in, 0, SEEK_SET) != 0) {
    property_failed("writing the input");
  }
  char** before = environ;
  const long max_requests = 3;
  long served = serve_fastcgi_connection(in, discarded_output(), max_requests);
  if (served < 0 || served > max_requests) property_failed("served more requests than allowed");
  if (environ != before) property_failed("the request's environment outlived it");
  if (fastcgi_request_active()) property_failed("a request is still active after its connection");

  // The pair decoder on its own, over the raw input: every pair lies inside it.
  name_value_pairs pairs;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (decode_fastcgi_params(raw, pairs)) {
    size_t total = 0;
    for (const auto& [name, value] : pairs) total += name.size() + value.size();
    if (total > size) property_failed("decoded pairs larger than their input");
  }
  return 0;
}
