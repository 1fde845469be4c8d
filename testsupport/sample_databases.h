// The sample old-format databases of testsupport/fixtures/mdb, for the tests that read them.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testing_cgi {

// The path of the sample database file `name`, in the directory the QUOREL_MDB_FIXTURE_DIR option names.
std::string sample_database(const std::string& name);

// Which sample databases are missing, naming their directory and the option; empty when none is.
std::string sample_databases_missing();

// A fixture over `Base` for the tests that read the sample databases. When their directory is missing,
// each such test fails under its own name, saying where they were looked for and how to name them.
template <class Base = ::testing::Test>
class with_sample_databases : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure() || this->IsSkipped()) return;
    std::string missing = sample_databases_missing();
    if (!missing.empty()) FAIL() << missing;
  }
};

}  // namespace testing_cgi
