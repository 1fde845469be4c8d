// The file writers on a really full file system and under a file size limit: whole answers, old-or-new files, recovery.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "file_writers.h"

using namespace robustness;
using testing_cgi::from_sjis;

namespace {

const size_t page = 4096;  // tmpfs allocates whole pages

// This test process's own mount namespace, with / made private, so that the mounts below are seen by
// this process and its children only and vanish with it. ctest runs each test case in a process of its own.
void enter_private_mount_namespace() {
  static bool entered = false;
  if (entered) return;
  if (::unshare(CLONE_NEWNS) != 0) {
    throw std::runtime_error(std::string("cannot make a private mount namespace (root is needed): ") +
                             std::strerror(errno));
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw std::runtime_error(std::string("cannot make / private: ") + std::strerror(errno));
  }
  entered = true;
}

// A small tmpfs, and a filler file that takes up all of its free space but a chosen number of pages.
class small_filesystem {
 public:
  explicit small_filesystem(size_t bytes) {
    enter_private_mount_namespace();
    std::string pattern = (fs::temp_directory_path() / "quorel-full-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("quorel-full", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      throw std::runtime_error(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
  }
  ~small_filesystem() {
    ::umount2(dir_.c_str(), MNT_DETACH);
    ::rmdir(dir_.c_str());
  }
  small_filesystem(const small_filesystem&) = delete;
  small_filesystem& operator=(const small_filesystem&) = delete;

  const fs::path& dir() const { return dir_; }

  size_t free_bytes() const {
    struct statvfs st {};
    if (::statvfs(dir_.c_str(), &st) != 0) throw std::runtime_error("statvfs failed");
    return static_cast<size_t>(st.f_bavail) * st.f_frsize;
  }

  // Writes whole pages into the filler until ENOSPC, then gives `pages` of them back.
  void fill_leaving(size_t pages) {
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    static const std::string chunk(64 * page, 'f');
    for (size_t size = chunk.size(); size >= page;) {
      ssize_t n = ::write(fd, chunk.data(), size);
      if (n < 0 && errno == ENOSPC) size /= 2;
      else if (n <= 0) throw std::runtime_error(std::string("filling failed: ") + std::strerror(errno));
    }
    off_t length = ::lseek(fd, 0, SEEK_END);
    if (length % static_cast<off_t>(page) != 0 || static_cast<size_t>(length) < pages * page ||
        ::ftruncate(fd, length - static_cast<off_t>(pages * page)) != 0) {
      throw std::runtime_error("cannot free pages of the filler");
    }
    ::close(fd);
    if (free_bytes() != pages * page) {
      throw std::runtime_error("the file system has " + std::to_string(free_bytes()) + " bytes free, not " +
                               std::to_string(pages * page));
    }
  }

  void free_all() { fs::remove(filler()); }

 private:
  fs::path filler() const { return dir_ / "filler"; }
  fs::path dir_;
};

const std::vector<std::string>& labels() {
  static const std::vector<std::string> names = {"log", "kansou", "numbrel", "counter", "chat", "sprokel", "calendar"};
  return names;
}

// How one faulted request went, for the figures.
struct fault_tally {
  int cases = 0;
  int error_pages = 0;
  int normal_answers = 0;
  int stored = 0;
  void print(const std::string& what) const {
    std::printf("[ figures  ] %s: %d cases, %d error pages, %d normal answers, %d stored the new content\n",
                what.c_str(), cases, error_pages, normal_answers, stored);
  }
};

// One request under a fault, then one without it: the answer is whole, the files are old or new, no
// normal answer hides a lost write, and the next request stores its content whole.
void expect_fault_survived(const site& s, const file_writer& writer, fault_tally& tally,
                           const std::function<void()>& end_fault) {
  file_contents before = contents_below(s.inst.dir());
  outcome answer = writer.send(s, 1);
  file_contents after = contents_below(s.inst.dir());
  ++tally.cases;
  EXPECT_TRUE(is_whole_answer(answer)) << "exit " << answer.exit_status << ": " << from_sjis(answer.bytes.substr(0, 300));
  bool stored = stored_new_content(writer, before, after, 1);
  if (is_error_page(answer.bytes)) {
    ++tally.error_pages;
  } else if (is_whole_answer(answer)) {
    ++tally.normal_answers;
    if (!writer.answers_when_not_stored) {
      EXPECT_TRUE(stored) << "a normal answer, but nothing was stored";
    }
  }
  if (stored) ++tally.stored;
  expect_old_or_new(s, writer, before, after, 1, false);

  end_fault();
  outcome next = writer.send(s, 2);
  EXPECT_TRUE(is_whole_answer(next)) << "after the fault";
  EXPECT_FALSE(is_error_page(next.bytes)) << "after the fault: " << from_sjis(next.bytes);
  expect_new(s, writer, after, contents_below(s.inst.dir()), 2);
}

// The known data, and for an appending writer its file filled with whole records to `appended_size`.
void prepare(const site& s, const file_writer& writer, size_t appended_size) {
  writer.prepare(s);
  if (!writer.appended_file.empty()) {
    testing_cgi::write_file(s.inst.dir() / writer.appended_file, writer.whole_records(appended_size));
  }
}

// Removes what the writer would write, so that its request is the first ever. A board's counter file
// stays: the board is not installed without it.
void remove_written_files(const site& s, const file_writer& writer) {
  for (const auto& file : writer.writes(contents_below(s.inst.dir()), 1)) {
    if (file.path != "chatdata/chat.dat") fs::remove(s.inst.dir() / file.path);
  }
}

struct full_disk_case {
  std::string description;
  size_t free_pages;
  size_t room_in_last_page;  // of the appended file
  bool first_write;          // no data file of the writer yet
};

std::vector<full_disk_case> full_disk_cases(const file_writer& writer) {
  if (!writer.appended_file.empty()) {
    return {{"the last page full", 0, 0, false},
            {"1 byte left in the last page", 0, 1, false},
            {"25 bytes left in the last page", 0, 25, false},
            {"room for the record", 0, 4000, false},
            {"no file yet", 0, 0, true}};
  }
  return {{"no page free", 0, 0, false},     {"1 page free", 1, 0, false},  {"2 pages free", 2, 0, false},
          {"3 pages free", 3, 0, false},     {"64 pages free", 64, 0, false}, {"no file yet, no page free", 0, 0, true}};
}

class WriterUnderFault : public testing::TestWithParam<std::string> {};

TEST_P(WriterUnderFault, OnAFullFileSystem) {
  const file_writer& writer = file_writer_named(GetParam());
  fault_tally tally;
  for (const auto& c : full_disk_cases(writer)) {
    SCOPED_TRACE(c.description);
    small_filesystem disk(32 << 20);
    site s({writer.program}, disk.dir());
    prepare(s, writer, 2 * page - c.room_in_last_page);
    if (c.first_write) remove_written_files(s, writer);
    disk.fill_leaving(c.free_pages);
    expect_fault_survived(s, writer, tally, [&] { disk.free_all(); });
  }
  tally.print(writer.label + " on a full file system");
}

TEST_P(WriterUnderFault, UnderAFileSizeLimit) {
  const file_writer& writer = file_writer_named(GetParam());
  const size_t appended_size = 1000;
  fault_tally tally;
  for (bool first_write : {false, true}) {
    // Around the size of the file that grows: an append starts at its end, everything else at 0.
    size_t base = writer.appended_file.empty() || first_write ? 0 : appended_size;
    std::vector<size_t> limits;
    if (base > 0) limits.push_back(base - 1);
    for (size_t above : {0, 4, 25, 100, 4096, 5100, 6000, 1 << 20}) limits.push_back(base + above);
    for (size_t limit : limits) {
      SCOPED_TRACE("file size limit " + std::to_string(limit) + (first_write ? ", no file yet" : ""));
      site s({writer.program});
      prepare(s, writer, appended_size);
      if (first_write) remove_written_files(s, writer);
      s.launch.file_size_limit = limit;
      expect_fault_survived(s, writer, tally, [&] { s.launch.file_size_limit.reset(); });
    }
  }
  tally.print(writer.label + " under a file size limit");
}

INSTANTIATE_TEST_SUITE_P(EveryFileWriter, WriterUnderFault, testing::ValuesIn(labels()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
