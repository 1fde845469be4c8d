// kansou and opinex run as CGI processes: the checks and pages they share, the kansou.txt records and the KANSOU records.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "cgi_process.h"
#include "recordstore.h"
#include "schemas.h"
#include "store_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_cgi;

const environment utc = {{"TZ", "UTC0"}};

std::string line(std::string_view utf8) {
  return sjis(std::string(utf8) + "\r\n");
}

const std::string page_start = page_head("感想有り難うございました。") + line("感想有り難うございました。<BR><HR>");
const std::string thanks_page =
    page_start + line("私どものホームページに感想をお寄せ頂き有り難うございます。<br>今後の参考にさせて頂きます。") +
    line("</BODY></HTML>");
// The refusals end after their message: no closing tags.
const std::string missing_field_page =
    page_start + line("フィールドのいくつかの項目が入力されてません。<br>前の入力フォームに戻ってもう一度実行して下さい。");
const std::string missing_at_page = page_start + line("電子メールアドレスには\"@\"が必要です。");

std::string form_body(const std::string& name, const std::string& address, const std::string& comments) {
  return "name=" + form_encode(name) + "&address=" + form_encode(address) + "&kansou=" + form_encode(comments) +
         "&B1=" + form_encode("送信");
}

struct feedback_site {
  installation inst{{"kansou", "opinex"}};
  fs::path text_file = inst.dir() / "kansou.txt";
  fs::path database = inst.dir() / "kansou.mdb";

  void create_database() { create_database_file(database.string(), "kansou.mdb", known_schema::kansou); }
  response send(const std::string& program, const std::string& body) const {
    return post(inst.program(program), body, "", utc);
  }
  store_rows::rows records() const {
    return store_rows::sql(database, "SELECT Name, Address, kansou, Time FROM KANSOU ORDER BY rowid");
  }
};

struct refusal_case {
  const char* what;
  std::string name, address, comments;
  const std::string& page;
};

const refusal_case refusal_cases[] = {
    {"all empty and no at sign: only the first message", "", "", "", missing_field_page},
    {"a name of blanks", "   ", "a@example.jp", "良い", missing_field_page},
    {"an address of blanks", "山田", "  ", "良い", missing_field_page},
    {"empty comments", "山田", "a@example.jp", "", missing_field_page},
    {"comments of blanks", "山田", "a@example.jp", " ", missing_field_page},
    {"empty fields are tested before the at sign", "山田", "no-at-sign", "", missing_field_page},
    {"an address without at sign", "山田", "yamada.example.jp", "良い", missing_at_page},
    {"a full-width at sign is no at sign", "山田", "yamada＠example.jp", "良い", missing_at_page},
};

TEST(Feedback, RefusedFormsWriteNothingAndOpenNoDatabase) {
  for (const refusal_case& c : refusal_cases) {
    SCOPED_TRACE(c.what);
    feedback_site site;
    EXPECT_EQ(site.send("kansou", form_body(c.name, c.address, c.comments)).bytes, c.page);
    EXPECT_FALSE(fs::exists(site.text_file));
    // No kansou.mdb: a refusal that opened the database would end in the error page.
    EXPECT_EQ(site.send("opinex", form_body(c.name, c.address, c.comments)).bytes, c.page);
    EXPECT_FALSE(fs::exists(site.database));
  }
}

TEST(Feedback, ARefusalLeavesAnExistingDatabaseUnchanged) {
  feedback_site site;
  site.create_database();
  EXPECT_EQ(site.send("opinex", form_body(" ", "a@example.jp", "x")).bytes, missing_field_page);
  EXPECT_TRUE(site.records().empty());
}

TEST(Kansou, AppendsOneRecordAndThanks) {
  feedback_site site;
  std::string old = sjis("前の人,b@example.jp,前の感想,2026/12/01 08:00:00\r\n");
  write_file(site.text_file, old);
  response answer;
  auto times = store_rows::clock_texts_around(
      [&] { answer = site.send("kansou", form_body("山田 太郎", "taro@example.jp", "とても良いです")); },
      store_rows::general_time_format);
  EXPECT_EQ(answer.bytes, thanks_page);
  std::string file = read_file(site.text_file);
  ASSERT_EQ(file.substr(0, old.size()), old) << "earlier records stay";
  std::string record = from_sjis(file.substr(old.size()));
  std::string fields = "山田 太郎,taro@example.jp,とても良いです,";
  ASSERT_EQ(record.substr(0, fields.size()), fields);
  std::string rest = record.substr(fields.size());
  ASSERT_EQ(rest.size(), 21u) << rest;
  EXPECT_TRUE(times.count(rest.substr(0, 19))) << rest;
  EXPECT_EQ(rest.substr(19), "\r\n");
}

struct stored_case {
  const char* what;
  std::string name, address, comments;
};

const stored_case stored_cases[] = {
    {"values are not trimmed", "  山田  ", " a@example.jp ", " 良い "},
    {"an address that only holds an at sign passes", "山田", "a@", "x"},
    {"commas and line breaks stay as they are", "山田,太郎", "a@b", "一行目,\r\n二行目\r\n"},
    {"markup is stored as typed", "<b>山田</b>", "a@b", "<script>x</script> & \"q\""},
    {"half-width katakana arrive full-width", "ﾔﾏﾀﾞ", "a@b", "ｶﾞｯﾂ"},
};

std::string full_width(const std::string& text) {
  if (text == "ﾔﾏﾀﾞ") return "ヤマダ";
  if (text == "ｶﾞｯﾂ") return "ガッツ";
  return text;
}

TEST(Kansou, StoresTheValuesExactlyAsDecoded) {
  for (const stored_case& c : stored_cases) {
    SCOPED_TRACE(c.what);
    feedback_site site;
    EXPECT_EQ(site.send("kansou", form_body(c.name, c.address, c.comments)).bytes, thanks_page);
    std::string record = from_sjis(read_file(site.text_file));
    std::string fields = full_width(c.name) + "," + c.address + "," + full_width(c.comments) + ",";
    EXPECT_EQ(record.substr(0, fields.size()), fields);
    EXPECT_EQ(record.size(), fields.size() + 21);
  }
}

TEST(Kansou, AcceptsAGetToo) {
  feedback_site site;
  EXPECT_EQ(get(site.inst.program("kansou"), form_body("山田", "a@b", "良い"), utc).bytes, thanks_page);
  EXPECT_TRUE(from_sjis(read_file(site.text_file)).starts_with("山田,a@b,良い,"));
}

TEST(Kansou, AFileThatCannotBeWrittenGivesTheErrorPage) {
  feedback_site site;
  fs::create_directory(site.text_file);
  EXPECT_EQ(site.send("kansou", form_body("山田", "a@b", "良い")).bytes,
            error_page("/scripts/kansou.exe", "Path/File access error: kansou.txt (Is a directory)", 75));
}

TEST(Opinex, AddsOneRecordWithTheTimeAsADateTimeValue) {
  feedback_site site;
  site.create_database();
  response answer;
  auto times = store_rows::clock_texts_around(
      [&] { answer = site.send("opinex", form_body("山田 太郎", "taro@example.jp", "とても良いです")); },
      store_rows::stored_time_format);
  EXPECT_EQ(answer.bytes, thanks_page);
  store_rows::rows records = site.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][0], "山田 太郎");
  EXPECT_EQ(records[0][1], "taro@example.jp");
  EXPECT_EQ(records[0][2], "とても良いです");
  EXPECT_TRUE(times.count(records[0][3])) << records[0][3];
  EXPECT_FALSE(fs::exists(site.text_file)) << "opinex writes no text file";
}

TEST(Opinex, StoresTheValuesExactlyAsDecoded) {
  feedback_site site;
  site.create_database();
  for (const stored_case& c : stored_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(site.send("opinex", form_body(c.name, c.address, c.comments)).bytes, thanks_page);
    store_rows::rows records = site.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()[0], full_width(c.name));
    EXPECT_EQ(records.back()[1], c.address);
    EXPECT_EQ(records.back()[2], full_width(c.comments));
  }
  EXPECT_EQ(site.records().size(), std::size(stored_cases));
}

TEST(Opinex, AMissingDatabaseTableOrFieldGivesTheErrorPageAndStoresNothing) {
  struct failure_case {
    const char* what;
    const char* schema;  // nullptr: no file at all
    std::string description;
    int number;
  };
  const failure_case cases[] = {
      {"no database", nullptr, "Could not find file 'kansou.mdb'", 3024},
      {"no table", "CREATE TABLE other (Name TEXT)", "Table 'KANSOU' not found in 'kansou.mdb'", 3078},
      {"no Time field", "CREATE TABLE KANSOU (Name TEXT, Address TEXT, kansou TEXT)",
       "Field 'Time' not found in table 'KANSOU' of 'kansou.mdb'", 3265},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    feedback_site site;
    if (c.schema) store_rows::make_file(site.database, c.schema);
    EXPECT_EQ(site.send("opinex", form_body("山田", "a@b", "良い")).bytes,
              error_page("/scripts/opinex.exe", c.description, c.number));
    if (c.schema) {
      std::string tables = store_rows::sql(site.database, "SELECT group_concat(name) FROM sqlite_master")[0][0];
      if (tables.find("KANSOU") != std::string::npos) {
        EXPECT_EQ(store_rows::sql(site.database, "SELECT count(*) FROM KANSOU")[0][0], "0");
      }
    } else {
      EXPECT_FALSE(fs::exists(site.database)) << "a missing database is never created";
    }
  }
}

// Thirty accepted forms sent at once: every answer thanks, every form is kept once.
void send_thirty_at_once(const feedback_site& site, const std::string& program) {
  constexpr int forms = 30;
  std::latch start(forms);
  std::vector<std::string> answers(forms);
  std::vector<std::thread> threads;
  for (int i = 0; i < forms; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = site.send(program, form_body("訪問者" + std::to_string(i), "v@example.jp",
                                                "感想" + std::to_string(i) + std::string(2000, 'x')))
                       .bytes;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, thanks_page);
}

TEST(Opinex, ThirtyConcurrentFormsAddThirtyRecords) {
  feedback_site site;
  site.create_database();
  send_thirty_at_once(site, "opinex");
  std::set<std::string> names;
  for (const auto& record : site.records()) names.insert(record[0]);
  EXPECT_EQ(site.records().size(), 30u);
  EXPECT_EQ(names.size(), 30u);
}

TEST(Kansou, ThirtyConcurrentFormsAppendThirtyWholeRecords) {
  feedback_site site;
  send_thirty_at_once(site, "kansou");
  std::string file = from_sjis(read_file(site.text_file));
  std::set<std::string> names;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t end = file.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string record = file.substr(at, end - at);
    ASSERT_TRUE(record.starts_with("訪問者")) << record.substr(0, 40);
    std::size_t comma = record.find(',');
    names.insert(record.substr(0, comma));
    EXPECT_NE(record.find(std::string(2000, 'x') + ","), std::string::npos);
    at = end + 2;
  }
  EXPECT_EQ(names.size(), 30u);
}

}  // namespace
