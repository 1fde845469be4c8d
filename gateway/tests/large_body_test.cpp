// A body over the limit is read to its end and dropped before the error page; one announced past the drain bound is not read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "cgi_process.h"
#include "osmiva.h"

using namespace testing_cgi;

namespace {

struct fed_request {
  std::string output;
  int64_t accepted = 0;  // body bytes the program's pipe took before it was closed
};

// POSTs `body_size` bytes to the probe under CONTENT_LENGTH `content_length`, counting what it accepts.
fed_request post_counted(const std::string& content_length, int64_t body_size) {
  request req;
  req.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", content_length},
             {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
             {"SCRIPT_NAME", "/scripts/probe.exe"}};
  req.body = std::string(static_cast<size_t>(body_size), 'x');
  response answer = run(TRAP_PROBE, req);
  return {answer.bytes, answer.body_bytes_taken};
}

const std::string too_large = "Request body too large: the limit is 1048576 bytes";

struct large_body_case {
  const char* what;
  std::string content_length;
  int64_t body_size;  // all of it must be taken: a pipe left unread holds only 64 KiB
};

TEST(LargeBody, IsReadWholeAndDroppedBeforeTheErrorPage) {
  const int64_t mib = 1048576;
  const large_body_case cases[] = {
      {"one byte over the limit", "1048577", mib + 1},
      {"2 MiB", "2097152", 2 * mib},
      {"the bound itself", std::to_string(max_discarded_body), max_discarded_body},
      {"a body that ends before its length", "2097152", 1000},
  };
  for (const auto& c : cases) {
    fed_request result = post_counted(c.content_length, c.body_size);
    EXPECT_EQ(result.output, error_page("/scripts/probe.exe", too_large, 5)) << c.what;
    EXPECT_EQ(result.accepted, c.body_size) << c.what;
  }
}

// A body announced past the bound would never be drained: it is not read at all, and the answer
// comes at once even when the body never does (its pipe stays open, empty).
TEST(LargeBody, ABodyAnnouncedPastTheBoundIsNotRead) {
  const int64_t mib = 1048576;
  const std::string lengths[] = {std::to_string(max_discarded_body + 1), "2147483647", "99999999999",
                                 "99999999999999999999"};
  for (const std::string& content_length : lengths) {
    fed_request result = post_counted(content_length, max_discarded_body + 4 * mib);
    EXPECT_EQ(result.output, error_page("/scripts/probe.exe", too_large, 5)) << content_length;
    EXPECT_LE(result.accepted, 1 * mib) << content_length << ": only what the pipe holds unread";

    request req;
    req.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", content_length},
               {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"SCRIPT_NAME", "/scripts/probe.exe"}};
    // Standard input a pipe whose writer sleeps on: a body that never comes.
    req.launch.wrapper = {installed_tool("bash").string(), "-c", "exec \"$0\" < <(exec sleep 10 2>/dev/null)"};
    auto started = std::chrono::steady_clock::now();
    response answer = run(TRAP_PROBE, req);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.bytes, error_page("/scripts/probe.exe", too_large, 5)) << content_length;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << content_length << ": the answer waited for the body";
  }
}

}  // namespace
