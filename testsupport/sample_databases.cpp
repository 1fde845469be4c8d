// Where the sample old-format databases are, and what a test says when one of them is not there.
#include "sample_databases.h"

#include <filesystem>

namespace testing_cgi {

namespace {

const char* const sample_names[] = {"jet3_jackcess_testV1997.mdb", "jet3_cp932_synthetic.mdb",
                                    "jet4_jackcess_testUnicodeCompV2003.mdb"};

}  // namespace

std::string sample_database(const std::string& name) {
  return std::string(QUOREL_MDB_FIXTURE_DIR) + "/" + name;
}

std::string sample_databases_missing() {
  std::string missing;
  for (const char* name : sample_names) {
    if (!std::filesystem::is_regular_file(sample_database(name))) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  if (missing.empty()) return "";
  return "sample databases missing in " + std::string(QUOREL_MDB_FIXTURE_DIR) + ": " + missing +
         " (the CMake option QUOREL_MDB_FIXTURE_DIR names the directory)";
}

}  // namespace testing_cgi
