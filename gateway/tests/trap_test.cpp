// The error trap: a failure anywhere replaces the whole response by the error page, on a file or a pipe.
#include <gtest/gtest.h>

#include "cgi_process.h"

using namespace testing_cgi;

namespace {

const output_kind both_outputs[] = {output_kind::pipe, output_kind::regular_file};

request probe_request(const std::string& query, output_kind output) {
  request req;
  req.env = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"SCRIPT_NAME", "/scripts/probe.exe"}};
  req.output = output;
  return req;
}

TEST(ErrorTrap, ReplacesAHalfWrittenPage) {
  for (output_kind output : both_outputs) {
    response r = run(TRAP_PROBE, probe_request("fail=13", output));
    EXPECT_EQ(r.bytes, error_page("/scripts/probe.exe", "Test failure", 13));
    EXPECT_NE(r.bytes.find(sjis("Test failure Error Number =  13")), std::string::npos);
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(ErrorTrap, CutsALongerFileThatWasAlreadyThere) {
  request req = probe_request("fail=53", output_kind::regular_file);
  req.output_prefill = std::string(100000, 'x');
  EXPECT_EQ(run(TRAP_PROBE, req).bytes, error_page("/scripts/probe.exe", "Test failure", 53));
}

TEST(ErrorTrap, NegativeNumbersAndOtherFailures) {
  EXPECT_EQ(run(TRAP_PROBE, probe_request("fail=-7", output_kind::pipe)).bytes,
            error_page("/scripts/probe.exe", "Test failure", -7));
  EXPECT_EQ(run(TRAP_PROBE, probe_request("fail=bad_alloc", output_kind::pipe)).bytes,
            error_page("/scripts/probe.exe", "Out of memory", 7));
}

TEST(ErrorTrap, EscapesScriptNameAndErrorText) {
  request req = probe_request("fail=markup", output_kind::pipe);
  req.env[2].second = "/scripts/<b>.exe";
  std::string page = run(TRAP_PROBE, req).bytes;
  EXPECT_EQ(page, error_page("/scripts/<b>.exe", "<script>x</script> & more", 5));
  EXPECT_NE(page.find("<H1>/scripts/&lt;b&gt;.exe"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(ErrorTrap, EmptyScriptName) {
  request req = probe_request("fail=6", output_kind::pipe);
  req.env.pop_back();
  EXPECT_NE(run(TRAP_PROBE, req).bytes.find(sjis("<H1>のエラー</H1><hr>\r\n")), std::string::npos);
}

TEST(ErrorTrap, DecodingErrorsStopBeforeTheApplication) {
  for (output_kind output : both_outputs) {
    response r = run(TRAP_PROBE, probe_request("fail=%zz", output));
    EXPECT_EQ(r.bytes, error_page("/scripts/probe.exe",
                                  "Type mismatch: malformed percent escape in form data", 13));
  }
}

TEST(ErrorTrap, ACompletePageWhenNothingFails) {
  std::string page = run(TRAP_PROBE, probe_request("", output_kind::pipe)).bytes;
  EXPECT_EQ(page.substr(0, page_head("half").size()), page_head("half"));
  EXPECT_TRUE(page.ends_with("</p>\r\n</BODY></HTML>\r\n"));
}

}  // namespace
