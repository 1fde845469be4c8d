// Fuzzes the form decoding: read_form_data over an arbitrary query string and POST body.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "osmiva.h"
#include "text.h"

// The harness is a library user: the gateway's entry is not linked, so app_main is never called.
void app_main() {}

namespace {

int body_file() {
  static int fd = memfd_create("form-body", 0);
  if (fd < 0) property_failed("memfd_create");
  return fd;
}

void put_body(std::string_view body) {
  int fd = body_file();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    property_failed("writing the body");
  }
}

}  // namespace

// Input: one control byte, then the query string, a NUL, and the body. The control byte chooses the
// method, the content type and whether CONTENT_LENGTH claims more than the body holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t control = data[0];
  split_input parts = split_at_nul(data + 1, size - 1);
  put_body(parts.second);

  // As capture_request leaves them: environment text read as code page 932.
  CGI_RequestMethod = (control & 1) ? "POST" : "GET";
  CGI_ContentType = (control & 2) ? "text/plain" : "application/x-www-form-urlencoded";
  CGI_QueryString = cp932_to_utf8(parts.first);
  int32_t length = static_cast<int32_t>(parts.second.size());
  if (control & 4) length += 1 + (control >> 4);
  if ((control & 0x0C) == 0x08) length = -length - 1;
  content_length_value = length;
  stdin_handle = body_file();
  posted_data.clear();
  tPair.assign(1, form_pair{});

  bool refused = false;
  try {
    read_form_data();
  } catch (const run_time_error& error) {
    refused = true;
    if (error.description.empty()) property_failed("an error without a description");
  }
  if (!tPair[0].name.empty() || !tPair[0].value.empty()) property_failed("entry 0 of tPair is not empty");
  if (!refused) {
    for (size_t i = 1; i < tPair.size(); ++i) {
      if (!is_valid_utf8(tPair[i].name) || !is_valid_utf8(tPair[i].value)) {
        property_failed("a decoded pair is not valid UTF-8");
      }
    }
    if (!is_valid_utf8(posted_data)) property_failed("posted_data is not valid UTF-8");
    // Lookups by any name, including one that is in the pairs.
    (void)get_form_value("name");
    if (tPair.size() > 1) (void)get_form_value(tPair[1].name);
  }
  // The decoders on their own, over the raw text as well.
  try {
    (void)percent_decode(parts.first);
  } catch (const run_time_error&) {
  }
  return 0;
}
