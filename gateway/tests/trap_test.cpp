// The error trap: a failure anywhere replaces the whole response by the error page, on a file or a pipe.
#include <gtest/gtest.h>

#include "cgi_process.h"
#include "osmiva.h"

using namespace testing_cgi;

// The library's log line is tested here directly; the programs run are trap_probe.
void app_main() {}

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

// The error page's one line on standard error: the program (the executable, not its .exe link), the
// error, the request's method and script name; the page itself is the same with or without it.
TEST(ErrorTrap, WritesOneLineToStandardError) {
  for (output_kind output : both_outputs) {
    request req = probe_request("fail=53", output);
    req.env.push_back({"REQUEST_METHOD", "POST"});
    req.env.erase(req.env.begin());
    req.capture_errors = true;
    response r = run(TRAP_PROBE, req);
    EXPECT_EQ(r.errors, "trap_probe: error page, error 53 Test failure (POST /scripts/probe.exe)\n");
    EXPECT_EQ(r.bytes, error_page("/scripts/probe.exe", "Test failure", 53));
  }
  request decoding = probe_request("fail=%zz", output_kind::pipe);
  decoding.capture_errors = true;
  EXPECT_EQ(run(TRAP_PROBE, decoding).errors,
            "trap_probe: error page, error 13 Type mismatch: malformed percent escape in form data "
            "(GET /scripts/probe.exe)\n");
  request fine = probe_request("", output_kind::pipe);
  fine.capture_errors = true;
  EXPECT_EQ(run(TRAP_PROBE, fine).errors, "");
}

// Nothing of the request reaches the log as a control character: no forged second line, no
// terminal escape (C0, DEL, C1 in UTF-8); backslashes are escaped too, so an escape cannot be faked.
TEST(ErrorTrap, LogLineEscapesControlCharacters) {
  struct log_case {
    const char* what;
    std::string script_name;
    std::string logged;
  };
  const log_case cases[] = {
      {"a newline and a forged line", "/a\nfake: error page", "/a\\x0Afake: error page"},
      {"CR, tab, escape, DEL", "\r\t\x1b[31m\x7f", "\\x0D\\x09\\x1B[31m\\x7F"},
      {"a backslash", "/a\\x0A", "/a\\x5Cx0A"},
      {"C1 control U+009B", "/a\xc2\x9b", "/a\\xC2\\x9B"},
      {"Japanese stays", "/日本.exe\xc2\xa0", "/日本.exe\xc2\xa0"},
  };
  for (const log_case& c : cases) {
    EXPECT_EQ(error_log_line("chat", {5, "Bad\nthing"}, "GET", c.script_name),
              "chat: error page, error 5 Bad\\x0Athing (GET " + c.logged + ")\n")
        << c.what;
  }
  std::string long_line = error_log_line("chat", {5, std::string(5000, 'x')}, "GET", std::string(3000, 'y'));
  EXPECT_LT(long_line.size(), 1000u);
  EXPECT_EQ(long_line.find('\n'), long_line.size() - 1);
  EXPECT_EQ(error_log_line("", {-7, "x"}, "", ""), "program: error page, error -7 x ( )\n");
  // A cut never splits a character: 200 "あ" of 3 bytes each are cut after a whole one.
  std::string cut = error_log_line("c", {1, ""}, "", [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "あ";
    return text;
  }());
  EXPECT_TRUE(cut.ends_with("あ...)\n")) << cut.substr(cut.size() - 20);
}

}  // namespace
