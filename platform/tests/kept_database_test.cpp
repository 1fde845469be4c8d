// A FastCGI responder keeps its database open between requests, yet every request reads the file as it is now.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cgi_process.h"
#include "fastcgi_client.h"
#include "schemas.h"

namespace fs = std::filesystem;
using namespace testing_cgi;

namespace {

struct sqlite_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Runs `sql` on `path` from this process, as another program or the owner's tool would.
void run_sql(const fs::path& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, sqlite_closer> db(raw);
  sqlite3_busy_timeout(raw, 10000);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

std::string add_message(const std::string& name) {
  return "INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES ('" + name +
         "', 'a@example.jp', 'text', '2027-01-02 10:00:00')";
}

class KeptDatabase : public ::testing::Test {
 protected:
  installation inst{{"parlemo"}};
  fs::path chat = inst.dir() / "chat.mdb";

  void SetUp() override {
    create_database_file(chat.string(), "chat.mdb", known_schema::chat);
    fs::create_directory(inst.dir() / "htdocs");
  }

  environment root() const { return {{"DOCUMENT_ROOT", (inst.dir() / "htdocs").string()}}; }

  // The board as a request of `responder` writes it (the program answers with a link to the page).
  std::string board_page(const fastcgi_responder& responder) {
    fastcgi_connection conn = responder.connect();
    fastcgi_request req{get_environment(inst.program("parlemo"), "", root()), ""};
    std::optional<std::string> answer = fastcgi_exchange(conn, req, false);
    if (!answer || answer->find("URL=/parlen.htm") == std::string::npos) return answer.value_or("(no answer)");
    return read_file(inst.dir() / "htdocs" / "parlen.htm");
  }

  // The responder's open files that are gone from their path: a database replaced under it.
  static std::vector<std::string> replaced_files(pid_t pid) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ignored;
      std::string target = fs::read_symlink(entry.path(), ignored).string();
      if (target.ends_with(" (deleted)")) out.push_back(target);
    }
    return out;
  }
};

TEST_F(KeptDatabase, ARecordAddedByAnotherProcessIsReadByTheNextRequest) {
  fastcgi_responder responder(inst.program("parlemo"));
  run_sql(chat, add_message("First"));
  std::string before = board_page(responder);
  ASSERT_NE(before.find("First"), std::string::npos) << before;
  ASSERT_EQ(before.find("Second"), std::string::npos);
  run_sql(chat, add_message("Second"));
  std::string after = board_page(responder);
  EXPECT_NE(after.find("Second"), std::string::npos) << after;
  run_sql(chat, "DELETE FROM CHAT WHERE Name = 'First'");
  EXPECT_EQ(board_page(responder).find("First"), std::string::npos);
}

// The owner's tool changes the schema in place (a field renamed, then named back): the responder
// that had read the table's fields reads them again, and answers as a fresh CGI process does.
TEST_F(KeptDatabase, AFieldRenamedInPlaceIsSeenByTheNextRequest) {
  run_sql(chat, add_message("Before"));
  fastcgi_responder responder(inst.program("parlemo"));
  ASSERT_NE(board_page(responder).find("Before"), std::string::npos);
  auto cgi_answer = [&] {
    response r = get(inst.program("parlemo"), "", root());
    return r.bytes;
  };
  auto fastcgi_answer = [&] {
    fastcgi_connection conn = responder.connect();
    fastcgi_request req{get_environment(inst.program("parlemo"), "", root()), ""};
    return fastcgi_exchange(conn, req, false).value_or("(no answer)");
  };
  run_sql(chat, "ALTER TABLE CHAT RENAME COLUMN kakikomi TO message");
  std::string refused = cgi_answer();
  EXPECT_NE(refused.find("3265"), std::string::npos) << refused;
  EXPECT_EQ(fastcgi_answer(), refused);
  run_sql(chat, "ALTER TABLE CHAT RENAME COLUMN message TO kakikomi");
  EXPECT_EQ(fastcgi_answer(), cgi_answer());
  EXPECT_NE(board_page(responder).find("Before"), std::string::npos);
}

// As a restore does: a new file made beside the old one and renamed over it, while every
// responder holds the old one open. Each one's next request reads the new file, and a post then
// goes into the new file, where the other responders read it.
TEST_F(KeptDatabase, AFileRenamedOverTheDatabaseIsReadByTheNextRequestOfEveryResponder) {
  run_sql(chat, add_message("OldFile"));
  std::vector<std::unique_ptr<fastcgi_responder>> responders;
  for (int i = 0; i < 3; ++i) {
    responders.push_back(std::make_unique<fastcgi_responder>(inst.program("parlemo")));
    ASSERT_NE(board_page(*responders.back()).find("OldFile"), std::string::npos);
  }
  fs::path fresh = inst.dir() / "chat.mdb.restored";
  create_database_file(fresh.string(), "chat.mdb", known_schema::chat);
  run_sql(fresh, add_message("NewFile"));
  fs::rename(fresh, chat);
  for (const auto& responder : responders) {
    std::string page = board_page(*responder);
    EXPECT_NE(page.find("NewFile"), std::string::npos) << page;
    EXPECT_EQ(page.find("OldFile"), std::string::npos);
    EXPECT_EQ(replaced_files(responder->pid()), std::vector<std::string>{});
  }
  {
    fastcgi_connection conn = responders[0]->connect();
    std::string body = "name=Poster&address=p%40example.jp&kakikomi=hello";
    fastcgi_request req{post_environment(inst.program("parlemo"), body.size(), "", root()), body};
    ASSERT_TRUE(fastcgi_exchange(conn, req, false).has_value());
  }
  for (const auto& responder : responders) EXPECT_NE(board_page(*responder).find("Poster"), std::string::npos);
  run_sql(chat, "PRAGMA integrity_check");
}

// Responders killed (SIGKILL) while they hold the database open, between posts of the others:
// no post is lost, the file stays sound, and the WAL stays short all along.
TEST_F(KeptDatabase, RespondersKilledWithTheDatabaseOpenLoseNothingAndKeepTheWalShort) {
  std::vector<std::unique_ptr<fastcgi_responder>> responders;
  for (int i = 0; i < 3; ++i) responders.push_back(std::make_unique<fastcgi_responder>(inst.program("parlemo")));
  constexpr int posts = 240;
  constexpr std::uintmax_t frame = 4096 + 24;
  std::uintmax_t longest = 0;
  for (int i = 0; i < posts; ++i) {
    auto& responder = responders[i % responders.size()];
    if (i % 20 == 19) responder = std::make_unique<fastcgi_responder>(inst.program("parlemo"));  // the old one killed
    fastcgi_connection conn = responder->connect();
    std::string body = "name=Killed&address=k%40example.jp&kakikomi=post" + std::to_string(i);
    fastcgi_request req{post_environment(inst.program("parlemo"), body.size(), "", root()), body};
    ASSERT_TRUE(fastcgi_exchange(conn, req, false).has_value()) << "post " << i;
    std::error_code ec;
    longest = std::max<std::uintmax_t>(longest, fs::file_size(chat.string() + "-wal", ec));
  }
  responders.clear();
  EXPECT_LT(longest, 100 * frame);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(chat.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, sqlite_closer> db(raw);
  auto one_value = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr), SQLITE_OK);
    std::string value = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "";
    sqlite3_finalize(stmt);
    return value;
  };
  EXPECT_EQ(one_value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one_value("SELECT count(*) FROM CHAT WHERE Name = 'Killed'"), std::to_string(posts));
}

}  // namespace
