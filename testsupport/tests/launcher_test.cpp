// Tests of the tests' launcher: exact environment and arguments, both outputs, the body taken, the deadline and a meant kill.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <chrono>
#include <csignal>

#include "launcher.h"

using namespace testing_cgi;

namespace {

request with_arguments(std::vector<std::string> arguments) {
  request req;
  req.arguments = std::move(arguments);
  return req;
}

TEST(Launcher, GivesExactlyTheEnvironmentAndArguments) {
  request req = with_arguments({"-c", "printf '%s|' \"$#\" \"$1\" \"$2\"; env | sort"});
  req.arguments.insert(req.arguments.end(), {"shell", "one argument", "two"});
  req.env = {{"FIRST", "a b"}, {"SECOND", ""}};
  response r = run(installed_tool("sh"), req);
  EXPECT_EQ(r.exit_status, 0);
  // sh adds PWD and the like of its own; nothing of the test's environment comes through.
  EXPECT_TRUE(r.bytes.starts_with("2|one argument|two|FIRST=a b\n")) << r.bytes;
  EXPECT_NE(r.bytes.find("\nSECOND=\n"), std::string::npos) << r.bytes;
  EXPECT_EQ(r.bytes.find("PATH="), std::string::npos) << r.bytes;
}

TEST(Launcher, CapturesStandardErrorApartAndTheExitStatus) {
  request req = with_arguments({"-c", "echo out; echo err >&2; exit 3"});
  req.capture_errors = true;
  response r = run(installed_tool("sh"), req);
  EXPECT_EQ(r.bytes, "out\n");
  EXPECT_EQ(r.errors, "err\n");
  EXPECT_EQ(r.exit_status, 3);
}

TEST(Launcher, FeedsTheBodyAndCountsWhatWasTaken) {
  request req;
  req.body = std::string(300000, 'b');
  response whole = run(installed_tool("cat"), req);
  EXPECT_EQ(whole.bytes, req.body);
  EXPECT_EQ(whole.body_bytes_taken, 300000);
  request none = with_arguments({"-c", "exit 0"});
  none.body = req.body;
  EXPECT_LT(run(installed_tool("sh"), none).body_bytes_taken, 300000);  // at most what the pipe holds
}

TEST(Launcher, WritesToARegularFileAfterItsPrefill) {
  request req = with_arguments({"-c", "cat >/dev/null; printf new"});
  req.output = output_kind::regular_file;
  req.output_prefill = "old bytes";
  EXPECT_EQ(run(installed_tool("sh"), req).bytes, "new bytes");  // written from the start, over the prefill
}

TEST(Launcher, KillsAProgramPastItsDeadlineAndFailsTheTestSayingSo) {
  request req = with_arguments({"-c", "sleep 30 & wait"});  // a child of its own in the group, too
  req.deadline = std::chrono::milliseconds(200);
  response r;
  auto started = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(r = run(installed_tool("sh"), req), "ran past its deadline of 0.2 s and was killed");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + SIGKILL);
  std::printf("[ figures  ] a hung program ended after %.3f s of a 0.2 s deadline\n", seconds);
}

TEST(Launcher, AKillTheTestMeansIsNoFailure) {
  request req = with_arguments({"30"});
  req.kill_after = std::chrono::milliseconds(50);
  response r = run(installed_tool("sleep"), req);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + SIGKILL);
}

TEST(Launcher, AMissingProgramIsAnErrorNamingIt) {
  try {
    run("/nonexistent/quorel-program", {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/quorel-program cannot be run: it is missing or not executable");
  }
  EXPECT_THROW(installed_tool("quorel-no-such-tool"), std::runtime_error);
}

}  // namespace
