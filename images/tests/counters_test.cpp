// numbrel and counter run as CGI processes: count files, positions, counter names, digit files, overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cgi_process.h"
#include "glyph_texts.h"
#include "image_test_support.h"

namespace {

namespace fs = std::filesystem;
using image_tests::error_page;
using image_tests::glyph_bytes;
using image_tests::image_response;
using testing_cgi::get;
using testing_cgi::installation;
using testing_cgi::read_file;
using testing_cgi::write_file;

const std::string_view digit_glyphs[] = {glyph_digit_0, glyph_digit_1, glyph_digit_2, glyph_digit_3,
                                         glyph_digit_4, glyph_digit_5, glyph_digit_6, glyph_digit_7,
                                         glyph_digit_8, glyph_digit_9};

std::string digit_response(int digit) {
  return image_response(glyph_bytes(digit_glyphs[digit]));
}

std::string blank_response() {
  return image_response(glyph_bytes(glyph_blank));
}

std::set<std::string> directory_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::optional<std::string> file_if_present(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

TEST(Numbrel, PositionOneCountsAndTheOthersOnlyRead) {
  installation inst({"numbrel"});
  write_file(inst.dir() / "top.txt", "000041\r\n");
  EXPECT_EQ(get(inst.program("numbrel"), "p=1&c=top").bytes, digit_response(0));
  EXPECT_EQ(read_file(inst.dir() / "top.txt"), "000042\r\n");
  EXPECT_EQ(get(inst.program("numbrel"), "p=6&c=top").bytes, digit_response(2));
  EXPECT_EQ(get(inst.program("numbrel"), "p=5&c=top").bytes, digit_response(4));
  EXPECT_EQ(read_file(inst.dir() / "top.txt"), "000042\r\n");
}

struct count_case {
  const char* what;
  std::optional<std::string> before;  // counter.txt before the request; nullopt: missing
  const char* query;
  int digit;                         // -1: the blank
  std::optional<std::string> after;  // counter.txt after it
};

TEST(Numbrel, CountFileCases) {
  const std::vector<count_case> cases = {
      {"reading positions", "314159\r\n", "p=2", 1, "314159\r\n"},
      {"reading positions", "314159\r\n", "p=3", 4, "314159\r\n"},
      {"reading positions", "314159\r\n", "p=4", 1, "314159\r\n"},
      {"reading positions", "314159\r\n", "p=5", 5, "314159\r\n"},
      {"reading positions", "314159\r\n", "p=6", 9, "314159\r\n"},
      {"counting shows the new count", "314159\r\n", "p=1", 3, "314160\r\n"},
      {"named counter default", "000007\r\n", "p=1&c=", 0, "000008\r\n"},
      {"a blank name is the default", "000007\r\n", "p=6&c=+", 7, "000007\r\n"},
      {"a tab name is the default", "000007\r\n", "p=6&c=%09", 7, "000007\r\n"},
      {"missing file reads as zero", std::nullopt, "p=3", 0, std::nullopt},
      {"missing file is created", std::nullopt, "p=1", 0, "000001\r\n"},
      {"empty file", "", "p=1", 0, "000001\r\n"},
      {"not a number reads as zero", "abc\r\n", "p=6", 0, "abc\r\n"},
      {"not a number restarts", "abc\r\n", "p=1", 0, "000001\r\n"},
      {"short count is padded", "42", "p=5", 4, "42"},
      {"short count is padded", "42", "p=1", 0, "000043\r\n"},
      {"seven digits", "999999\r\n", "p=1", 1, "1000000\r\n"},
      {"seven digits", "1000000\r\n", "p=2", 0, "1000000\r\n"},
      {"seven digits", "1000000\r\n", "p=6", 0, "1000000\r\n"},
      {"first value only", "000012,99\r\n000077\r\n", "p=6", 2, "000012,99\r\n000077\r\n"},
      {"position beyond the digits", "314159\r\n", "p=10", 0, "314159\r\n"},
      {"position with a tail", "314159\r\n", "p=2x", 1, "314159\r\n"},
      {"no position", "000041\r\n", "", -1, "000041\r\n"},
      {"position 0", "000041\r\n", "p=0", -1, "000041\r\n"},
      {"position 7", "000041\r\n", "p=7", -1, "000041\r\n"},
      {"position x", "000041\r\n", "p=x", -1, "000041\r\n"},
      {"empty position", "000041\r\n", "p=", -1, "000041\r\n"},
      {"no position, no file", std::nullopt, "c=top", -1, std::nullopt},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.query);
    installation inst({"numbrel"});
    if (c.before) write_file(inst.dir() / "counter.txt", *c.before);
    testing_cgi::response r = get(inst.program("numbrel"), c.query);
    EXPECT_EQ(r.bytes, c.digit < 0 ? blank_response() : digit_response(c.digit));
    EXPECT_EQ(file_if_present(inst.dir() / "counter.txt"), c.after);
    std::set<std::string> left = directory_names(inst.dir());
    std::set<std::string> expected = {"numbrel"};
    if (c.after) expected.insert("counter.txt");
    EXPECT_EQ(left, expected) << "no other file, no temporary file";
  }
}

TEST(Numbrel, UnsafeCounterNamesGiveTheBlankAndTouchNoFile) {
  std::string outside = "quorel-outside-" + std::to_string(::getpid());
  const std::vector<std::string> names = {
      "..%2F" + outside, "a%2Fb", "a%5Cb", "a%00b", "a.b", "top.txt", std::string(65, 'a'), "%82%A0", "a+b",
      "%2Fetc%2Fpasswd", "..",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    installation inst({"numbrel"});
    EXPECT_EQ(get(inst.program("numbrel"), "p=1&c=" + name).bytes, blank_response());
    EXPECT_EQ(get(inst.program("numbrel"), "p=4&c=" + name).bytes, blank_response());
    EXPECT_EQ(directory_names(inst.dir()), std::set<std::string>{"numbrel"});
    EXPECT_FALSE(fs::exists(inst.dir().parent_path() / (outside + ".txt")));
  }
}

// The hit log and the feedback file lie beside the count files: a counter of their name would wipe them.
TEST(Numbrel, TheSiteTextFilesAreNeverCountFiles) {
  for (const char* name : {"log", "LOG", "Log", "kansou", "KANSOU", "kanSou"}) {
    SCOPED_TRACE(name);
    installation inst({"numbrel"});
    write_file(inst.dir() / "log.txt", "2026/12/24 08:00:00,127.0.0.1,,test\r\n");
    write_file(inst.dir() / "kansou.txt", "n,a@b,comments,2026/12/24 08:00:00\r\n");
    for (const char* position : {"1", "4"}) {
      EXPECT_EQ(get(inst.program("numbrel"), std::string("c=") + name + "&p=" + position).bytes, blank_response());
    }
    EXPECT_EQ(read_file(inst.dir() / "log.txt"), "2026/12/24 08:00:00,127.0.0.1,,test\r\n");
    EXPECT_EQ(read_file(inst.dir() / "kansou.txt"), "n,a@b,comments,2026/12/24 08:00:00\r\n");
    EXPECT_EQ(directory_names(inst.dir()), (std::set<std::string>{"numbrel", "log.txt", "kansou.txt"}));
  }
}

TEST(Numbrel, NamesOfTheSafeCharactersCount) {
  for (const std::string& name : {std::string(64, 'z'), std::string("Top_page-2"), std::string("x")}) {
    SCOPED_TRACE(name);
    installation inst({"numbrel"});
    EXPECT_EQ(get(inst.program("numbrel"), "p=1&c=" + name).bytes, digit_response(0));
    EXPECT_EQ(read_file(inst.dir() / (name + ".txt")), "000001\r\n");
    EXPECT_EQ(get(inst.program("numbrel"), "p=6&c=" + name).bytes, digit_response(1));
  }
}

// A glyph file that says which file was sent.
std::string marker(int index) {
  return "digit file " + std::to_string(index) + "\n";
}

void write_marked_digit_files(const fs::path& dir) {
  fs::create_directories(dir / "digit");
  for (int i = 0; i <= 10; ++i) write_file(dir / "digit" / (std::to_string(i) + ".gif"), marker(i));
}

class CounterFiles : public ::testing::Test {
 protected:
  CounterFiles() : inst_({"counter"}) { write_marked_digit_files(inst_.dir()); }
  fs::path glyph_path(int index) const { return inst_.dir() / "digit" / (std::to_string(index) + ".gif"); }
  testing_cgi::response request(const std::string& query) { return get(inst_.program("counter"), query); }

  installation inst_;
};

// Counter names are the visitors' to choose: at the limit of count files a new name shows the blank
// at every position and makes no file, while the existing counters go on counting.
TEST(CountFiles, AtTheLimitANewNameShowsTheBlankAndMakesNoFile) {
  for (const std::string program : {"numbrel", "counter"}) {
    SCOPED_TRACE(program);
    installation inst({program});
    std::string blank = blank_response();
    if (program == "counter") {
      write_marked_digit_files(inst.dir());
      blank = image_response(marker(10));
    }
    for (int i = 0; i < COUNT_FILES_LIMIT - 1; ++i) write_file(inst.dir() / ("old" + std::to_string(i) + ".txt"), "000007\r\n");
    EXPECT_NE(get(inst.program(program), "p=1&c=last").bytes, blank);  // the limit's own file
    EXPECT_EQ(read_file(inst.dir() / "last.txt"), "000001\r\n");
    for (const char* position : {"1", "4", "6"}) {
      EXPECT_EQ(get(inst.program(program), std::string("p=") + position + "&c=newcomer").bytes, blank) << position;
    }
    EXPECT_FALSE(fs::exists(inst.dir() / "newcomer.txt"));
    EXPECT_NE(get(inst.program(program), "p=1&c=old5").bytes, blank);
    EXPECT_EQ(read_file(inst.dir() / "old5.txt"), "000008\r\n");
  }
}

TEST_F(CounterFiles, SendsTheDigitFileOfThePosition) {
  write_file(inst_.dir() / "top.txt", "000042\r\n");
  EXPECT_EQ(request("p=3&c=top").bytes, image_response(marker(0)));
  EXPECT_EQ(request("p=5&c=top").bytes, image_response(marker(4)));
  EXPECT_EQ(request("p=1&c=top").bytes, image_response(marker(0)));
  EXPECT_EQ(read_file(inst_.dir() / "top.txt"), "000043\r\n");
  EXPECT_EQ(request("p=6&c=top").bytes, image_response(marker(3)));
}

TEST_F(CounterFiles, SendsTheBlankFileOutsideThePositionsAndForUnsafeNames) {
  for (const char* query : {"", "p=0", "p=7", "c=top", "p=1&c=..%2Ftop", "p=2&c=a.b"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(request(query).bytes, image_response(marker(10)));
  }
  EXPECT_FALSE(fs::exists(inst_.dir() / "counter.txt"));
  EXPECT_FALSE(fs::exists(inst_.dir() / "top.txt"));
}

TEST_F(CounterFiles, SendsALargeGlyphFileWhole) {
  std::string large;
  for (int i = 0; i < 5000; ++i) large += static_cast<char>(i * 7 % 256);
  write_file(glyph_path(0), large);
  EXPECT_EQ(request("p=2").bytes, image_response(large));
}

TEST_F(CounterFiles, AMissingDigitFileForAPositionLeavesTheHeaderAlone) {
  write_file(inst_.dir() / "top.txt", "000042\r\n");
  fs::remove(glyph_path(4));
  EXPECT_EQ(request("p=5&c=top").bytes, image_response(""));
  fs::remove(glyph_path(10));
  EXPECT_EQ(request("p=1&c=a.b").bytes, image_response("")) << "a valid position ignores failures";
}

TEST_F(CounterFiles, AMissingBlankFileOutsideThePositionsIsAnError) {
  fs::remove(glyph_path(10));
  EXPECT_EQ(request("p=9").bytes, error_page("/scripts/counter.exe", "File not found: digit/10.gif Error Number =  53"));
  fs::remove_all(inst_.dir() / "digit");
  EXPECT_EQ(request("").bytes, error_page("/scripts/counter.exe", "Path not found: digit/10.gif Error Number =  76"));
}

// Concurrent counting requests raise the count by exactly their number; readers meanwhile always
// see a whole count file. The test holds the count file's lock while the requests start, so that all
// of them meet at the lock and contend for the count at the same moment.
void check_concurrent_counting(const std::string& program, const std::string& expected_reading) {
  installation inst({program});
  if (program == "counter") write_marked_digit_files(inst.dir());
  fs::path counter_file = inst.dir() / "busy.txt";
  write_file(counter_file, "001000\r\n");
  constexpr int rounds = 2, counting = 40, reading = 10;
  for (int round = 1; round <= rounds; ++round) {
    std::latch start(counting + reading);
    std::vector<std::string> readings(reading);
    std::vector<std::string> counted(counting);
    int held = ::open(counter_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < counting; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        counted[i] = get(inst.program(program), "p=1&c=busy").bytes;
      });
    }
    for (int i = 0; i < reading; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        readings[i] = get(inst.program(program), "c=busy&p=3").bytes;  // the 1 of 001xxx
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every request is waiting by now
    EXPECT_EQ(read_file(counter_file), round == 1 ? "001000\r\n" : "00" + std::to_string(1000 + (round - 1) * counting) + "\r\n");
    ::close(held);
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_file(counter_file), "00" + std::to_string(1000 + round * counting) + "\r\n") << round;
    for (const std::string& r : readings) EXPECT_EQ(r, expected_reading);
    for (const std::string& r : counted) EXPECT_EQ(r.substr(0, 43), image_response("")) << "every request answered";
  }
  std::set<std::string> left = directory_names(inst.dir());
  left.erase("digit");
  EXPECT_EQ(left, (std::set<std::string>{program, "busy.txt"})) << "no temporary file, no lock file left";
}

TEST(Numbrel, FortyConcurrentCountsRaiseTheCountByForty) {
  check_concurrent_counting("numbrel", digit_response(1));
}

TEST(Counter, FortyConcurrentCountsRaiseTheCountByForty) {
  check_concurrent_counting("counter", image_response(marker(1)));
}

}  // namespace
