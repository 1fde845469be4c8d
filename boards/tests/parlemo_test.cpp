// parlemo run as a CGI process against real "chat.mdb" files: the static page parlen.htm as bytes, the redirect.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cgi_process.h"
#include "chat_db_fixture.h"

using namespace testing_cgi;
using namespace chat_db;

namespace {

const std::string title = "Quorel PARLEMO Ver 0.9";

const std::string redirect_page =
    "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><HEAD>\r\n<TITLE>Quorel SPROKEL Ver 0.9</TITLE>\r\n"
    "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
    "<META HTTP-EQuiv=Refresh Content=\"0; URL=/parlen.htm\">\r\n</HEAD>\r\n<BODY>\r\n</BODY></HTML>\r\n";

// The static page around `messages` (UTF-8, lines ended by CR LF).
std::string static_page(const std::string& messages) {
  return sjis("<HTML><HEAD><TITLE>Quorel PARLEMO Ver 0.9</TITLE>\r\n"
              "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
              "<META NAME=GENERATOR Content=" + std::string(site_generator) + ">\r\n"
              "</HEAD>\r\n<BODY bgcolor=#DDFFDD>\r\n" +
              form_top("parlemo") +
              "発言：<input type=text name=kakikomi size=100><P>\r\n"
              "文字色：<input type=radio value=1 checked name=color><FONT COLOR=#000000>■　</font>\r\n"
              "<input type=radio value=2 name=color><FONT COLOR=#ffff00>■　</font>\r\n"
              "<input type=radio value=3 name=color><FONT COLOR=#ff0000>■　</font>\r\n"
              "<input type=radio value=4 name=color><FONT COLOR=#00ff00>■　</font>\r\n"
              "<input type=radio value=5 name=color><FONT COLOR=#0000ff>■　</font>\r\n"
              "<input type=radio value=6 name=color><FONT COLOR=#ff00ff>■　</font>\r\n"
              "<input type=radio value=7 name=color><FONT COLOR=#00ffff>■　</font>\r\n"
              "<input type=radio value=8 name=color><FONT COLOR=#ffffff>■　</font>\r\n"
              "　　　<input type=submit value=送信 Name = B1 >\r\n" +
              messages + "<P><HR>" + footer_line(title) + "</BODY></HTML>\r\n");
}

// Records newest..oldest of add_records as the static page holds them: as stored.
std::string written_records(long long newest, long long oldest) {
  std::string lines;
  for (long long i = newest; i >= oldest; --i) {
    lines += record_heading(i, "") + "<B>text " + std::to_string(i) + "</B>\r\nline 2\r\n";
  }
  return lines;
}

// The message lines of a record as stored, read back from the database.
std::string written_record(const std::vector<std::string>& row) {
  local_time t{};
  EXPECT_TRUE(parse_stored_date_time(row[4], t)) << row[4];
  return "<HR><SMALL><A HREF=\"mailto:" + row[2] + "\">" + row[1] + "</A>　　" + general_date_time_text(t) +
         "<P><P></SMALL>\r\n" + row[3] + "\r\n";
}

class Parlemo : public ChatDatabase {
 protected:
  fs::path program = inst.program("parlemo");
  fs::path page = document_root / "parlen.htm";

  // The page as the records now in the table should give it: the twenty newest, newest first.
  std::string page_of_table() {
    auto rows = records();
    std::string messages;
    for (size_t k = rows.size(); k > 0 && k + 20 > rows.size(); --k) messages += written_record(rows[k - 1]);
    return static_page(messages);
  }
};

TEST_F(Parlemo, GetOfEmptyTableWritesThePageAndRedirects) {
  EXPECT_EQ(get(program, "", root_env).bytes, redirect_page);
  EXPECT_EQ(read_file(page), static_page(""));
  EXPECT_EQ(record_count(), "0");
}

TEST_F(Parlemo, PageShowsTheTwentyNewestRecords) {
  add_records(database, 1, 25);
  EXPECT_EQ(get(program, "", root_env).bytes, redirect_page);
  EXPECT_EQ(read_file(page), static_page(written_records(25, 6)));
}

TEST_F(Parlemo, PostIsStoredEscapedInItsColourAndShownFirst) {
  add_records(database, 1, 3);
  write_file(page, "stale");
  auto response = post(program, post_body("<i>花子</i>", "h\"@x", "<b>やあ</b> & ﾊﾟﾝ", "6"), "", root_env);
  EXPECT_EQ(response.bytes, redirect_page);
  auto rows = records();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3][1], "&lt;i&gt;花子&lt;/i&gt;");
  EXPECT_EQ(rows[3][2], "h&quot;@x");
  EXPECT_EQ(rows[3][3], "<FONT COLOR=#ff00ff>&lt;b&gt;やあ&lt;/b&gt; &amp; パン</FONT>");
  EXPECT_EQ(read_file(page), static_page(written_record(rows[3]) + written_records(3, 1)));
  for (const auto& entry : fs::directory_iterator(document_root)) {
    EXPECT_EQ(entry.path().filename(), "parlen.htm");  // no temporary file left behind
  }
}

TEST_F(Parlemo, PostOnOneBoardIsSeenOnTheOther) {
  post(inst.program("parlen"), post_body("A", "a@x", "from parlen", "3"));
  get(program, "", root_env);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(read_file(page), static_page(written_record(rows[0])));

  post(program, post_body("B", "b@x", "from parlemo", "2"), "", root_env);
  auto shown = get(inst.program("parlen")).bytes;
  EXPECT_NE(shown.find(sjis("NO.0002　　<A HREF=\"mailto:b@x\">B</A>")), std::string::npos) << shown;
  EXPECT_NE(shown.find("&lt;FONT COLOR=#ffff00&gt;from parlemo&lt;/FONT&gt;\r\n"), std::string::npos);
  EXPECT_NE(shown.find("2<input type=hidden name=next value=2>"), std::string::npos);
}

TEST_F(Parlemo, RefusedPostChangesNothing) {
  struct refused_case {
    std::string label;
    std::string body;
    environment env;
    std::string description;
    int number;
  } cases[] = {
      {"colour above the table", post_body("N", "a@b", "hi", "11"), {{"DOCUMENT_ROOT", document_root.string()}},
       "Subscript out of range: colour number", 9},
      {"colour beyond 16 bits", post_body("N", "a@b", "hi", "32768"), {{"DOCUMENT_ROOT", document_root.string()}},
       "Overflow", 6},
      {"no document root", post_body("N", "a@b", "hi"), {}, "Path not found: no document root is known", 76},
      {"missing document root", post_body("N", "a@b", "hi"), {{"DOCUMENT_ROOT", (inst.dir() / "gone").string()}},
       "Path not found: the document root", 76},
  };
  add_records(database, 1, 3);
  write_file(page, "old page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(post(program, c.body, "", c.env).bytes, error_page("/scripts/parlemo.exe", c.description, c.number));
    EXPECT_EQ(record_count(), "3");
    EXPECT_EQ(read_file(page), "old page");
  }
}

TEST_F(Parlemo, MissingDatabaseLeavesTheOldPage) {
  fs::remove(database);
  write_file(page, "old page");
  EXPECT_EQ(get(program, "", root_env).bytes, error_page("/scripts/parlemo.exe", "Could not find file 'chat.mdb'", 3024));
  EXPECT_EQ(read_file(page), "old page");
  EXPECT_FALSE(fs::exists(database));
}

TEST_F(Parlemo, ThirtyPostsAtOnceAreAllStored) {
  std::vector<std::thread> posters;
  std::vector<response> responses(30);
  for (int k = 0; k < 30; ++k) {
    posters.emplace_back([&, k] {
      const char* name = k % 3 ? "parlemo" : "parlen";
      responses[k] = post(inst.program(name), post_body("P", "p@x", "message " + std::to_string(k), "1"), "", root_env);
    });
  }
  for (auto& poster : posters) poster.join();
  for (const auto& r : responses) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.bytes.find(sjis("内部エラー")), std::string::npos) << r.bytes;
  }
  auto rows = records();
  ASSERT_EQ(rows.size(), 30u);
  std::set<std::string> ids, texts;
  for (const auto& row : rows) {
    ids.insert(row[0]);
    texts.insert(row[3]);
  }
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(texts.size(), 30u);
}

// Pages written at the same moment never mix, and the last one written holds every post.
TEST_F(Parlemo, ConcurrentPostsLeaveTheNewestPage) {
  std::vector<std::thread> posters;
  for (int k = 0; k < 12; ++k) {
    posters.emplace_back([&, k] {
      post(program, post_body("P", "p@x", "message " + std::to_string(k), "1"), "", root_env);
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(record_count(), "12");
  EXPECT_EQ(read_file(page), page_of_table());
}

// Visits share the page's lock while posts take it alone: whatever the order, the page left holds
// every post.
TEST_F(Parlemo, VisitsAndPostsAtOnceLeaveTheNewestPage) {
  std::vector<std::thread> clients;
  std::vector<response> responses(30);
  for (int k = 0; k < 30; ++k) {
    clients.emplace_back([&, k] {
      responses[k] = k % 3 == 0 ? post(program, post_body("P", "p@x", "message " + std::to_string(k), "1"), "", root_env)
                                : get(program, "", root_env);
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& r : responses) EXPECT_EQ(r.bytes, redirect_page);
  EXPECT_EQ(record_count(), "10");
  EXPECT_EQ(read_file(page), page_of_table());
}

// The lock file keeps what the page was last built from, so that a post already on the page is
// spared the build; the record is believed only while the page and the database are the files
// it names.
TEST_F(Parlemo, PageRecordHoldsOnlyForThePageAndDatabaseItNames) {
  fs::path lock = inst.dir() / "parlen.lock";
  post(program, post_body("A", "a@x", "first", "1"), "", root_env);
  ASSERT_TRUE(read_file(lock).starts_with("1 ")) << read_file(lock);
  auto claim_a_newer_board = [&] {
    std::string record = read_file(lock);
    size_t rest = record.find(' '), end = record.find_last_not_of(" \n") + 1;
    std::string line = "1000000" + record.substr(rest, end - rest);
    line.resize(record.size() - 1, ' ');
    write_file(lock, line + "\n");
  };

  claim_a_newer_board();
  post(program, post_body("B", "b@x", "second", "1"), "", root_env);
  EXPECT_EQ(read_file(page).find("second"), std::string::npos) << "the record was not used";

  // A database renamed into place, as an import does.
  sql(database, "PRAGMA wal_checkpoint(TRUNCATE)");
  fs::copy_file(database, inst.dir() / "chat.mdb.new");
  fs::rename(inst.dir() / "chat.mdb.new", database);
  post(program, post_body("C", "c@x", "third", "1"), "", root_env);
  EXPECT_EQ(read_file(page), page_of_table());

  // A page put back from elsewhere.
  claim_a_newer_board();
  write_file(page, "restored");
  post(program, post_body("D", "d@x", "fourth", "1"), "", root_env);
  EXPECT_EQ(read_file(page), page_of_table());

  // A torn or foreign record.
  for (const std::string& record : {std::string("1000000"), std::string("1000000 1 2"), std::string("x\n")}) {
    write_file(page, "restored");
    post(program, post_body("E", "e@x", "fifth", "1"), "", root_env);
    claim_a_newer_board();
    write_file(lock, record);
    post(program, post_body("F", "f@x", "sixth", "1"), "", root_env);
    EXPECT_EQ(read_file(page), page_of_table()) << record;
  }
}

}  // namespace
