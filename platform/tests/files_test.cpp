// Atomic replacement of data files: whole contents, nothing left beside them, errors by shown name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files.h"
#include "runtime_error.h"

namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/files-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
};

TEST_F(ReplaceFile, ReplacesTheWholeContentAndLeavesNothingBeside) {
  std::string path = (dir_ / "note.dat").string();
  replace_file_atomically(path, "note.dat", std::string(100000, 'a'));
  replace_file_atomically(path, "note.dat", "short\r\n");
  EXPECT_EQ(contents(path), "short\r\n");
  replace_file_atomically(path, "note.dat", "");
  EXPECT_EQ(contents(path), "");
  EXPECT_EQ(names(), std::vector<std::string>{"note.dat"});
}

// A killed writer left its temporary file: the next writer takes the name over, and nothing remains.
TEST_F(ReplaceFile, ATemporaryNameLeftByAKilledWriterIsTakenOver) {
  std::string path = (dir_ / "chat.dat").string();
  EXPECT_EQ(temporary_path_for(path), (dir_ / ".chat.dat.tmp").string());
  std::ofstream(temporary_path_for(path)) << "half of an old write that was much longer";
  replace_file_atomically(path, "chat.dat", " 3\r\n");
  EXPECT_EQ(contents(path), " 3\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"chat.dat"});
}

TEST_F(ReplaceFile, AMissingDirectoryIsAnErrorNamingTheShownFile) {
  std::string path = (dir_ / "caldata" / "19970501.dat").string();
  try {
    replace_file_atomically(path, "caldata/19970501.dat", "x");
    FAIL() << "no error";
  } catch (const run_time_error& e) {
    EXPECT_NE(e.number, 0);
    EXPECT_NE(e.description.find("caldata/19970501.dat"), std::string::npos) << e.description;
    EXPECT_EQ(e.description.find(dir_.string()), std::string::npos) << e.description;
  }
  EXPECT_TRUE(names().empty());
}

}  // namespace
