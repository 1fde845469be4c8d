// Test fixture of the owner's page: the six posting programs, keeper and calendar in a site with its conf folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "schemas.h"
#include "store_rows.h"

namespace keeper_site {

namespace fs = std::filesystem;
using testing_cgi::environment;

// A temporary folder with "site" and "conf" in it, removed with all it holds at destruction.
struct site_root {
  fs::path path;
  site_root() {
    std::string pattern = (fs::temp_directory_path() / "quorel-site-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    fs::create_directory(path / "site");
    fs::create_directory(path / "conf");
  }
  ~site_root() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  site_root(const site_root&) = delete;
  site_root& operator=(const site_root&) = delete;
};

// A site laid out as site/layout does, but small: ROOT/conf/posting-rules is two folders above the
// programs (ROOT/site/quorel-test-X/), the document root is a folder of the installation.
struct site {
  site_root temporary;
  fs::path root = temporary.path;
  testing_cgi::installation inst{{"chat", "sprokel", "parlen", "parlemo", "kansou", "opinex", "keeper", "calendar"},
                                 root / "site"};
  fs::path scripts = inst.dir();
  fs::path document_root = inst.dir() / "htdocs";
  fs::path rules_file = root / "conf" / "posting-rules";
  fs::path record = inst.dir() / "posting.db";

  site() {
    fs::create_directory(scripts / "chatdata");
    testing_cgi::write_file(scripts / "chatdata" / "chat.dat", " 0\r\n");
    fs::create_directory(scripts / "caldata");
    fs::create_directory(document_root);
    create_database_file((scripts / "chat.mdb").string(), "chat.mdb", known_schema::chat);
    create_database_file((scripts / "kansou.mdb").string(), "kansou.mdb", known_schema::kansou);
  }

  void set_rules(const std::string& text) { testing_cgi::write_file(rules_file, text); }

  // The variables of a request from `address` to a program of the site.
  environment from(const std::string& address) const {
    return {{"DOCUMENT_ROOT", document_root.string()}, {"REMOTE_ADDR", address}};
  }

  testing_cgi::response post(const std::string& program, const std::string& body,
                             const std::string& address = "192.0.2.1") const {
    return testing_cgi::post(inst.program(program), body, "", from(address));
  }

  std::vector<std::vector<std::string>> sql(const fs::path& file, const std::string& text) const {
    return store_rows::sql(file, text);
  }

  // Everything the six writers store, as bytes and rows.
  std::string stored() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(scripts / "chatdata")) {
      all += entry.path().filename().string() + ":" + testing_cgi::read_file(entry.path()) + "\n";
    }
    for (const auto& row : store_rows::sql(scripts / "chat.mdb", "SELECT * FROM CHAT ORDER BY id")) {
      for (const auto& field : row) all += field + "|";
    }
    for (const auto& row : store_rows::sql(scripts / "kansou.mdb", "SELECT * FROM KANSOU ORDER BY rowid")) {
      for (const auto& field : row) all += field + "|";
    }
    if (fs::exists(scripts / "kansou.txt")) all += testing_cgi::read_file(scripts / "kansou.txt");
    return all;
  }
};

// "2026/12/23 09:05:03" and "2026-12-23 09:05:03" as "TIME": stored bytes compared across requests.
inline std::string without_times(const std::string& bytes) {
  static const std::regex time_pattern("[0-9]{4}[-/][0-9]{2}[-/][0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(bytes, time_pattern, "TIME");
}

class Site : public ::testing::Test, public site {};

}  // namespace keeper_site
