// A responder's protocol edges: malformed input ends one connection, management records, roles, the request limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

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

// As in CGI mode, a refused body within the drain bound is read and dropped, and the connection
// carries the next request; one announced past the bound is not read at all: the answer comes at
// once though the body never does, and the connection is closed after it.
TEST(FastCgiProtocol, ARefusedBodyIsDrainedWithinTheBoundAndNotReadPastIt) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  fastcgi_responder responder(program);
  const std::size_t body_size = 16 * 1048576;
  const environment params = post_environment(program, body_size);
  fastcgi_connection conn = responder.connect();
  expect_body_too_large_answer(conn, program, body_size);
  auto next = fastcgi_exchange(conn, {get_environment(program, "after=1"), "", 65535, 65535, std::nullopt}, false);
  ASSERT_TRUE(next.has_value()) << "the drained connection carries the next request";
  EXPECT_EQ(*next, get(program, "after=1").bytes);

  for (const char* announced : {"16777217", "2147483647", "99999999999"}) {
    environment past = params;
    for (auto& [name, value] : past) {
      if (name == "CONTENT_LENGTH") value = announced;
    }
    fastcgi_connection open_body = responder.connect();
    auto started = std::chrono::steady_clock::now();
    send_raw(open_body, fastcgi_begin_request(1, true) + fastcgi_record(params_record, 1, fastcgi_params(past)) +
                            fastcgi_record(params_record, 1, "") + fastcgi_record(stdin_record, 1, "x=1"));
    std::string bytes = receive_bytes(open_body, 1 << 20);  // to the close, which follows the answer
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << announced;
    EXPECT_NE(bytes.find("Request body too large"), std::string::npos) << announced;
    EXPECT_NE(bytes.find(end_request(1, 0)), std::string::npos) << announced;
  }
  expect_sample_answers(responder, program, "after bodies past the bound");
}

// A responder started by a shell line (`redirections`, run in the program's folder), with `env`.
struct scripted_responder {
  fs::path script;
  std::unique_ptr<fastcgi_responder> responder;
  scripted_responder(const installation& inst, const std::string& program, const std::string& redirections,
                     const environment& env) {
    script = inst.dir() / ("run-" + program);
    write_file(script, "#!/bin/sh\nexec ./" + program + " " + redirections + "\n");
    fs::permissions(script, fs::perms::owner_all);
    responder = std::make_unique<fastcgi_responder>(script, env);
  }
};

// The responder's lines about the connections it closed (an error page has a line of its own).
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = fs::exists(file) ? read_file(file) : std::string();
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.find(": FastCGI connection") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Each connection the responder ends on a fault leaves one line on standard error saying why; an
// idle connection and a trickling request are closed at their bounds, and the next is served.
TEST(FastCgiProtocol, ConnectionsEndedOnAFaultAreClosedInTimeEachWithALineOnStandardError) {
  installation inst({"sample"});
  fs::path program = inst.program("sample");
  fs::path errors = inst.dir() / "errors.txt";
  scripted_responder scripted(inst, "sample", "2>>errors.txt",
                              {{"QUOREL_FASTCGI_IDLE_SECONDS", "1"}, {"QUOREL_FASTCGI_REQUEST_SECONDS", "2"}});
  const fastcgi_responder& responder = *scripted.responder;
  using std::chrono::milliseconds;
  using clock = std::chrono::steady_clock;
  struct timed_case {
    const char* what;
    std::string bytes;        // sent at once
    bool trickles;            // then one body byte every 300 ms until the responder closes
    milliseconds at_least, at_most;
    std::string reason;
    std::string answer_has;   // in what comes back before the close
  };
  environment post = post_environment(program, 100);
  std::string begin_post = fastcgi_begin_request(1, true) + fastcgi_record(params_record, 1, fastcgi_params(post)) +
                           fastcgi_record(params_record, 1, "");
  const timed_case cases[] = {
      {"an idle connection", "", false, milliseconds(900), milliseconds(1800), "no record for 1 s", ""},
      {"a request that stops inside its body", begin_post + fastcgi_record(stdin_record, 1, "x"), false,
       milliseconds(900), milliseconds(1800), "no record for 1 s", ""},
      {"a trickling body", begin_post, true, milliseconds(1900), milliseconds(3000),
       "the request was not all sent within 2 s", ""},
      {"an unknown role without KEEP_CONN", fastcgi_begin_request(7, false, 2), false, milliseconds(0),
       milliseconds(500), "a request for role 2", end_request(7, 3)},
  };
  for (const timed_case& c : cases) {
    std::size_t lines_before = lines_of(errors).size();
    fastcgi_connection conn = responder.connect();
    auto started = clock::now();
    if (!c.bytes.empty()) send_raw(conn, c.bytes);
    std::string answer;
    if (c.trickles) {
      while (clock::now() - started < std::chrono::seconds(5) && ::send(conn.fd, "", 0, MSG_NOSIGNAL) >= 0) {
        std::string byte = fastcgi_record(stdin_record, 1, "x");
        if (::send(conn.fd, byte.data(), byte.size(), MSG_NOSIGNAL) < 0) break;
        pollfd closed{conn.fd, POLLIN, 0};
        if (::poll(&closed, 1, 300) > 0) break;
      }
    }
    answer = receive_bytes(conn, 1 << 20);
    auto took = std::chrono::duration_cast<milliseconds>(clock::now() - started);
    EXPECT_GE(took, c.at_least) << c.what;
    EXPECT_LE(took, c.at_most) << c.what;
    if (!c.answer_has.empty()) {
      EXPECT_NE(answer.find(c.answer_has), std::string::npos) << c.what;
    }
    expect_sample_answers(responder, program, c.what);
    std::vector<std::string> lines = lines_of(errors);
    ASSERT_EQ(lines.size(), lines_before + 1) << c.what;
    EXPECT_TRUE(lines.back().starts_with("sample: FastCGI connection closed: " + c.reason)) << lines.back();
  }
  for (const malformed_case& c : malformed_inputs(program)) {
    std::size_t lines_before = lines_of(errors).size();
    fastcgi_connection conn = responder.connect();
    send_raw(conn, c.bytes);
    receive_until_closed(conn);
    expect_sample_answers(responder, program, c.what);
    std::vector<std::string> lines = lines_of(errors);
    ASSERT_EQ(lines.size(), lines_before + 1) << c.what;
    EXPECT_TRUE(lines.back().starts_with("sample: FastCGI connection closed: ")) << lines.back();
  }
  EXPECT_EQ(lines_of(errors).size(), std::size(cases) + malformed_inputs(program).size())
      << "a connection that ends well leaves no line";
}

// Started with descriptors 1 and 2 closed, the responder opens them on /dev/null: no connection and
// no data file takes their place, so a stray line lands in neither.
TEST(FastCgiProtocol, ARespondersClosedStandardDescriptorsAreNeverAConnectionOrAFile) {
  installation inst({"log"});
  fs::path program = inst.program("log");
  scripted_responder scripted(inst, "log", ">&- 2>&-", {});
  const fastcgi_responder& responder = *scripted.responder;
  request cgi;
  cgi.env = get_environment(program, "", {{"HTTP_USER_AGENT", "agent"}});
  std::string expected = run(program, cgi).bytes;
  for (int round = 0; round < 3; ++round) {
    {
      fastcgi_connection broken = responder.connect();
      send_raw(broken, std::string("\x02", 1) + std::string(7, '\0'));  // a fault: a line on standard error
      receive_until_closed(broken);
    }
    fastcgi_connection conn = responder.connect();
    auto answer = fastcgi_exchange(conn, {cgi.env, "", 65535, 65535, std::nullopt}, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected) << round;
  }
  std::string log = read_file(inst.dir() / "log.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);  // the CGI request's and three more
  EXPECT_EQ(log.find("FastCGI"), std::string::npos) << log;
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
