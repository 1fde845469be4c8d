// Test fixtures of the database boards: a "chat.mdb" in the installation, records made with plain SQL.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "recordstore.h"
#include "schemas.h"
#include "site_constants.h"

namespace chat_db {

namespace fs = std::filesystem;
using testing_cgi::environment;

// Runs SQL on the file behind the programs' back; returns the rows of the last statement as texts
// ("NULL" for Null).
inline std::vector<std::vector<std::string>> sql(const fs::path& file, const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* message = nullptr;
  auto collect = [](void* out, int columns, char** values, char**) {
    std::vector<std::string> row;
    for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::vector<std::string>>*>(out)->push_back(row);
    return 0;
  };
  int rc = sqlite3_exec(db, text.c_str(), collect, &rows, &message);
  std::string why = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  EXPECT_EQ(rc, SQLITE_OK) << why << "\n" << text;
  return rows;
}

// Records first..last as an old board might hold them: raw markup and two lines in the text.
// Record i: Name "名前i", address "ui@example.jp", kakikomi "<B>text i</B>" CR LF "line 2",
// Time 2026-12-23 09:MM:SS from i.
inline void add_records(const fs::path& file, long long first, long long last) {
  sql(file, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(last) +
                ") INSERT INTO CHAT (id, Name, address, kakikomi, Time) SELECT i, '名前' || i, "
                "'u' || i || '@example.jp', '<B>text ' || i || '</B>' || char(13, 10) || 'line 2', "
                "printf('2026-12-23 09:%02d:%02d', (i / 60) % 60, i % 60) FROM n");
}

inline std::string two_digits(long long n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// The general date-time text of record i of add_records.
inline std::string record_time(long long i) {
  return "2026/12/23 09:" + two_digits((i / 60) % 60) + ":" + two_digits(i % 60);
}

inline std::string record_heading(long long i, const std::string& number_part) {
  return "<HR><SMALL>" + number_part + "<A HREF=\"mailto:u" + std::to_string(i) + "@example.jp\">名前" +
         std::to_string(i) + "</A>　　" + record_time(i) + "<P><P></SMALL>\r\n";
}

inline std::string footer_line(const std::string& title) {
  return "<H6>" + title + " By <A HREF=Mailto:" + site_author_address + ">" + site_author_name + "</A></H6>\r\n";
}

inline std::string form_top(const std::string& program) {
  return "<body link=#000000 vlink=#00FF00>\r\n"
         "<center><H2>Quorel CHAT</H2></center><P><HR>\r\n"
         "<form ACTION=/scripts/" + program + ".exe METHOD=POST>\r\n"
         "名前： <input name=name maxlength=40 size=40>　\r\n"
         "メールアドレス：<input name=address maxlength=40 size=40><P><P>\r\n";
}

inline std::string post_body(const std::string& name, const std::string& address, const std::string& text,
                             const std::string& color = "") {
  std::string body = "name=" + testing_cgi::form_encode(name) + "&address=" + testing_cgi::form_encode(address) +
                     "&kakikomi=" + testing_cgi::form_encode(text);
  if (!color.empty()) body += "&color=" + testing_cgi::form_encode(color);
  return body + "&B1=" + testing_cgi::form_encode("送信");
}

// An installation of parlen and parlemo sharing one "chat.mdb", with a document root for parlen.htm.
class ChatDatabase : public ::testing::Test {
 protected:
  testing_cgi::installation inst{{"parlen", "parlemo"}};
  fs::path database = inst.dir() / "chat.mdb";
  fs::path document_root = inst.dir() / "htdocs";
  environment root_env{{"DOCUMENT_ROOT", document_root.string()}};

  void SetUp() override {
    create_database_file(database.string(), "chat.mdb", known_schema::chat);
    fs::create_directory(document_root);
  }

  std::string record_count() { return sql(database, "SELECT count(*) FROM CHAT")[0][0]; }

  // Every stored field of every record, in the order of "id".
  std::vector<std::vector<std::string>> records() {
    return sql(database, "SELECT id, Name, address, kakikomi, Time FROM CHAT ORDER BY id");
  }
};

}  // namespace chat_db
