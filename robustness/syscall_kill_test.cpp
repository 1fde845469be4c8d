// Each file writer killed with SIGKILL at each of its system calls in turn: files stay whole, no temporary outlives the next request.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <unistd.h>

#include "file_writers.h"

using namespace robustness;
using testing_cgi::from_sjis;

namespace {

// strace following every process of the program, with `options`. LeakSanitizer refuses to run under
// ptrace, so the sanitizer build's programs run without it here (the variable means nothing elsewhere).
std::vector<std::string> strace_command(std::vector<std::string> options) {
  std::vector<std::string> command = {testing_cgi::installed_tool("strace").string(), "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

#ifdef QUOREL_SANITIZED_PROGRAMS
constexpr bool sanitized_programs = true;
#else
constexpr bool sanitized_programs = false;
#endif

// The sanitizer runtime maps memory and sets up signals by the hundred before and after the program
// runs; in that build the kills at those calls are left out (the release build tries every call, so
// every moment between two file operations is still covered there).
bool is_tried(const std::string& system_call) {
  static const std::set<std::string> runtime_calls = {"mmap", "munmap", "mprotect", "madvise", "sigaltstack",
                                                      "rt_sigaction", "prlimit64"};
  return !sanitized_programs || !runtime_calls.count(system_call);
}

struct system_call_count {
  std::string name;
  int calls;
};

// The system calls one request of the writer makes, by name, as `strace -f -c` counts them.
std::vector<system_call_count> count_system_calls(site& s, const file_writer& writer, int round) {
  fs::path summary = fs::temp_directory_path() / ("quorel-strace-" + std::to_string(::getpid()) + ".txt");
  s.launch.wrapper = strace_command({"-c", "-o", summary.string()});
  outcome answer = writer.send(s, round);
  s.launch.wrapper.clear();
  std::string table = fs::exists(summary) ? testing_cgi::read_file(summary) : std::string();
  fs::remove(summary);
  if (!is_whole_answer(answer) || is_error_page(answer.bytes)) {
    throw std::runtime_error("the counted request failed: " + from_sjis(answer.bytes.substr(0, 300)));
  }
  std::istringstream in(table);
  std::vector<system_call_count> counts;
  std::string line;
  // "% time seconds usecs/call calls errors syscall" rows; the errors column may be blank.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || words[0].starts_with("%") || words[0].starts_with("-") || words.back() == "total") continue;
    counts.push_back({words.back(), std::stoi(words[3])});
  }
  if (counts.empty()) throw std::runtime_error("strace counted no system calls");
  return counts;
}

class KilledAtEachSystemCall : public testing::TestWithParam<std::string> {};

TEST_P(KilledAtEachSystemCall, LeavesEveryFileWholeAndNoTemporaryAfterTheNextRequest) {
  const file_writer& writer = file_writer_named(GetParam());
  site s({writer.program});
  writer.prepare(s);
  int round = 1;
  std::vector<system_call_count> counts = count_system_calls(s, writer, round++);
  int total = 0, killed = 0, runs = 0;
  for (const auto& count : counts) total += count.calls;
  for (const auto& count : counts) {
    if (!is_tried(count.name)) continue;
    for (int nth = 1; nth <= count.calls; ++nth) {
      SCOPED_TRACE("killed at " + count.name + " number " + std::to_string(nth));
      file_contents before = contents_below(s.inst.dir());
      // Accounting is per system call: "when=N" is the Nth call of that name.
      s.launch.wrapper =
          strace_command({"-o", "/dev/null", "-e", "inject=" + count.name + ":signal=KILL:when=" + std::to_string(nth)});
      outcome cut = writer.send(s, round);
      s.launch.wrapper.clear();
      ++runs;
      if (cut.exit_status == 128 + SIGKILL) ++killed;
      file_contents after = contents_below(s.inst.dir());
      expect_old_or_new(s, writer, before, after, round, true);
      ++round;
      // The next request goes through, and takes any temporary the killed one left.
      outcome next = writer.send(s, round);
      EXPECT_TRUE(is_whole_answer(next) && !is_error_page(next.bytes)) << from_sjis(next.bytes.substr(0, 600));
      file_contents found = writer.repaired_by_next ? writer.repaired_by_next(after) : after;
      expect_new(s, writer, found, contents_below(s.inst.dir()), round);
      ++round;
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::printf("[ figures  ] %s: %d system calls in one request (%zu kinds), %d runs killed at one, %d of them "
              "ended by the kill\n",
              writer.label.c_str(), total, counts.size(), runs, killed);
  // Most injected kills land: the request's calls do not change much from one run to the next.
  EXPECT_GT(killed, runs / 2);
}

// Every file writer, by its label, in the order of file_writers().
std::vector<std::string> writer_labels() {
  std::vector<std::string> labels;
  for (const auto& writer : file_writers()) labels.push_back(writer.label);
  return labels;
}

INSTANTIATE_TEST_SUITE_P(EveryFileWriter, KilledAtEachSystemCall,
                         testing::ValuesIn(writer_labels()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
