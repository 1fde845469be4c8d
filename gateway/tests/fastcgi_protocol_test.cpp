// A responder's protocol edges: malformed input ends one connection, management records, roles, the request limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_process.h"
#include "fastcgi_client.h"

namespace fs = std::filesystem;
using namespace testing_cgi;

namespace {

// A GET of sample over a new connection gives what the same GET gives as CGI.
void expect_sample_answers(const fastcgi_responder& responder, const fs::path& program, const std::string& what) {
  fastcgi_connection conn = responder.connect();
  auto answer = fastcgi_exchange(conn, {get_environment(program, "after=1"), "", 65535, 65535, std::nullopt}, false);
  ASSERT_TRUE(answer.has_value()) << what;
  EXPECT_EQ(*answer, get(program, "after=1").bytes) << what;
}

// A POST of `body_size` bytes on `conn` gets what CGI mode answers it: the error page of a body too large.
void expect_body_too_large_answer(fastcgi_connection& conn, const fs::path& program, std::size_t body_size) {
  environment params = post_environment(program, body_size);
  request cgi;
  cgi.env = params;
  cgi.body = std::string(2 * 1048576, 'x');
  std::string refused = run(program, cgi).bytes;
  ASSERT_NE(refused.find("Request body too large"), std::string::npos);
  auto answer = fastcgi_exchange(conn, {params, std::string(body_size, 'x'), 65535, 65535, std::nullopt}, true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, refused);
}

std::string end_request(unsigned id, unsigned char protocol_status) {
  return fastcgi_record(end_request_record, id, std::string{0, 0, 0, 0, static_cast<char>(protocol_status), 0, 0, 0});
}

struct malformed_case {
  const char* what;
  std::string bytes;
};

std::vector<malformed_case> malformed_inputs(const fs::path& program) {
  std::string good_params = fastcgi_params(get_environment(program, ""));
  std::string begin = fastcgi_begin_request(1, true);
  std::string version_two = begin;
  version_two[0] = 2;
  std::string big_params;
  for (int i = 0; i < 5; ++i) big_params += fastcgi_record(params_record, 1, std::string(60000, 'p'));
  return {
      {"a record of version 2", version_two},
      {"a header cut short", begin.substr(0, 5)},
      {"a record cut short", begin.substr(0, 12)},
      {"BEGIN_REQUEST of 7 bytes", fastcgi_record(1, 1, std::string(7, '\0'))},
      {"a name longer than its params", begin + fastcgi_record(params_record, 1, "\x05\x01" "ab") +
                                            fastcgi_record(params_record, 1, "")},
      {"a four-byte length past the end",
       begin + fastcgi_record(params_record, 1, std::string("\x80\x00\x10\x00\x01" "a", 6)) +
           fastcgi_record(params_record, 1, "")},
      {"a four-byte length cut short", begin + fastcgi_record(params_record, 1, std::string("\x81\x00", 2)) +
                                           fastcgi_record(params_record, 1, "")},
      {"params past their bound", begin + big_params + fastcgi_record(params_record, 1, "")},
      {"STDIN where PARAMS belong", begin + fastcgi_record(stdin_record, 1, "x")},
      {"the connection ends inside PARAMS", begin + fastcgi_record(params_record, 1, good_params)},
      {"STDOUT where STDIN belongs", begin + fastcgi_record(params_record, 1, good_params) +
                                         fastcgi_record(params_record, 1, "") + fastcgi_record(stdout_record, 1, "x")},
  };
}

TEST(FastCgiProtocol, MalformedInputEndsThatConnectionOnly) {
  installation inst({"sample"});
  fastcgi_responder responder(inst.program("sample"));
  for (const malformed_case& c : malformed_inputs(inst.program("sample"))) {
    fastcgi_connection conn = responder.connect();
    send_raw(conn, c.bytes);
    std::string answer = receive_until_closed(conn);  // closed by the responder, not left hanging
    EXPECT_EQ(answer.find(end_request(1, 0)) == std::string::npos, answer.empty()) << c.what;
    expect_sample_answers(responder, inst.program("sample"), c.what);
  }
}

TEST(FastCgiProtocol, AnswersManagementRecordsAndRefusesOtherRolesAndASecondRequest) {
  installation inst({"sample"});
  fastcgi_responder responder(inst.program("sample"));
  fastcgi_connection conn = responder.connect();

  send_raw(conn, fastcgi_record(get_values_record, 0,
                                fastcgi_params({{"FCGI_MAX_CONNS", ""}, {"FCGI_MAX_REQS", ""},
                                                {"FCGI_MPXS_CONNS", ""}, {"OTHER", ""}})));
  std::string values = fastcgi_record(
      get_values_result_record, 0,
      fastcgi_params({{"FCGI_MAX_CONNS", "1"}, {"FCGI_MAX_REQS", "1"}, {"FCGI_MPXS_CONNS", "0"}}));
  EXPECT_EQ(receive_bytes(conn, values.size()), values);

  std::string unknown = fastcgi_record(unknown_type_record, 0, std::string{42, 0, 0, 0, 0, 0, 0, 0});
  send_raw(conn, fastcgi_record(42, 0, "?"));
  EXPECT_EQ(receive_bytes(conn, unknown.size()), unknown);

  const unsigned authorizer = 2;
  send_raw(conn, fastcgi_begin_request(7, true, authorizer));
  EXPECT_EQ(receive_bytes(conn, 16), end_request(7, 3)) << "unknown role";

  // A second request while the first is still arriving is refused; the first is answered.
  const environment params = get_environment(inst.program("sample"), "first=1");
  send_raw(conn, fastcgi_begin_request(1, true) + fastcgi_record(params_record, 1, fastcgi_params(params)) +
                     fastcgi_begin_request(2, true) + fastcgi_record(params_record, 1, ""));
  EXPECT_EQ(receive_bytes(conn, 16), end_request(2, 1)) << "cannot multiplex";
  send_raw(conn, fastcgi_record(stdin_record, 1, ""));
  std::string cgi = get(inst.program("sample"), "first=1").bytes;
  std::string header = receive_bytes(conn, 8);
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(header[1]), stdout_record);
  std::size_t length = static_cast<unsigned char>(header[4]) << 8 | static_cast<unsigned char>(header[5]);
  EXPECT_EQ(receive_bytes(conn, length), cgi);
}

TEST(FastCgiProtocol, ARequestAbortedBeforeItsBodyIsEndedAndTheConnectionServesTheNext) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  fastcgi_responder responder(program);
  fastcgi_connection conn = responder.connect();
  send_raw(conn, fastcgi_begin_request(1, true) + fastcgi_record(params_record, 1, "\x01\x01" "ab") +
                     fastcgi_record(2, 1, ""));
  EXPECT_EQ(receive_bytes(conn, 16), end_request(1, 0));
  conn.next_request_id = 2;
  auto answer = fastcgi_exchange(conn, {get_environment(program, "b=2"), "", 65535, 65535, std::nullopt}, true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, get(program, "b=2").bytes);
}

// As in CGI mode, a refused body is read and dropped up to 16 MiB; past that the responder stops
// reading, answers, and closes the connection.
TEST(FastCgiProtocol, ARefusedBodyIsReadUpToTheBoundThenTheConnectionCloses) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  fastcgi_responder responder(program);
  fastcgi_connection conn = responder.connect();
  expect_body_too_large_answer(conn, program, 17 * 1048576);
  EXPECT_EQ(receive_until_closed(conn), "") << "the connection is closed after the answer";
  expect_sample_answers(responder, program, "after a body past the bound");
}

// A body of just the bound is read to the end of its stream: a web server that sends the empty STDIN
// record after such a body (Apache's mod_proxy_fcgi) must not find the connection closed under it.
TEST(FastCgiProtocol, ARefusedBodyOfJustTheBoundIsReadToItsEndAndTheConnectionServesTheNext) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  fastcgi_responder responder(program);
  fastcgi_connection conn = responder.connect();
  expect_body_too_large_answer(conn, program, 16 * 1048576);
  conn.next_request_id = 2;
  auto next = fastcgi_exchange(conn, {get_environment(program, "b=2"), "", 65535, 65535, std::nullopt}, true);
  ASSERT_TRUE(next.has_value()) << "the connection was closed after a body of the bound";
  EXPECT_EQ(*next, get(program, "b=2").bytes);
}

TEST(FastCgiProtocol, EndsItselfAfterTheSetNumberOfRequests) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  for (bool one_connection : {false, true}) {
    fastcgi_responder responder(program, {{"QUOREL_FASTCGI_MAX_REQUESTS", "3"}});
    std::optional<fastcgi_connection> kept;
    for (int i = 0; i < 3; ++i) {
      if (!kept) kept.emplace(responder.connect());
      auto answer = fastcgi_exchange(*kept, {get_environment(program, ""), "", 65535, 65535, std::nullopt},
                                     one_connection);
      EXPECT_TRUE(answer.has_value()) << "request " << i + 1;
      if (!one_connection) kept.reset();
    }
    EXPECT_EQ(responder.wait_for_exit(), 0) << (one_connection ? "one connection" : "a connection each");
  }
}

TEST(FastCgiProtocol, ParamsMaySpanRecordsAndOverrideTheRespondersEnvironment) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  // The responder's own environment is the base: a request's params replace what they name.
  fastcgi_responder responder(program, {{"HTTP_USER_AGENT", "the spawner's"}, {"HTTP_COOKIE", "base=1"}});
  environment params = get_environment(program, "a=1");
  params.emplace_back("HTTP_USER_AGENT", std::string(300, 'u'));
  environment expected_env = params;
  expected_env.emplace_back("HTTP_COOKIE", "base=1");
  request cgi;
  cgi.env = expected_env;
  std::string expected = run(program, cgi).bytes;
  for (std::size_t params_record_size : {std::size_t{1}, std::size_t{7}, std::size_t{65535}}) {
    fastcgi_connection conn = responder.connect();
    auto answer = fastcgi_exchange(conn, {params, "", 65535, params_record_size, std::nullopt}, false);
    ASSERT_TRUE(answer.has_value()) << params_record_size;
    EXPECT_EQ(*answer, expected) << params_record_size;
  }
}

}  // namespace
