// Where the sample old-format databases are, and what a test says when they are not there.
#include "sample_databases.h"

#include <filesystem>

namespace testing_cgi {

std::string sample_database(const std::string& name) {
  return std::string(QUOREL_SAMPLE_MDB_DIR) + "/" + name;
}

std::string sample_databases_missing() {
  if (std::filesystem::is_directory(QUOREL_SAMPLE_MDB_DIR)) return "";
  return std::string("the sample databases are missing: no directory ") + QUOREL_SAMPLE_MDB_DIR +
         " (the CMake option QUOREL_SAMPLE_MDB_DIR names it)";
}

}  // namespace testing_cgi
