// keeper run as a CGI process: the owner's views, removals from both boards (also while visitors post), rules, and refusals.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "site_fixture.h"

using namespace testing_cgi;
using namespace keeper_site;

namespace {

std::string board_body(const std::string& name, const std::string& mail, const std::string& text) {
  return "name=" + form_encode(name) + "&address=" + form_encode(mail) + "&kakikomi=" + form_encode(text) +
         "&color=1&B1=" + form_encode("送信");
}

std::string slot_file(int slot) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d.dat", slot);
  return name;
}

class Keeper : public Site {
 protected:
  environment owner{{"REMOTE_USER", "owner"}, {"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", "http://127.0.0.1:8080"}};

  void SetUp() override { set_rules("# no rules, but the posting record is kept\n"); }

  environment owner_env() const {
    environment env = from("127.0.0.1");
    merge(env, owner);
    return env;
  }
  response page(const std::string& query = "") const { return get(inst.program("keeper"), query, owner_env()); }
  response change(const std::string& body) const { return testing_cgi::post(inst.program("keeper"), body, "", owner_env()); }

  // The slot choices the owner's page offers ("3-12345..."), by slot number.
  std::map<int, std::string> slot_choices() const {
    std::map<int, std::string> choices;
    std::string bytes = page().bytes;
    static const std::regex choice("name=slot value=([0-9]+)-([0-9]+)>");
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), choice); it != std::sregex_iterator(); ++it) {
      choices[std::stoi((*it)[1])] = (*it)[1].str() + "-" + (*it)[2].str();
    }
    return choices;
  }

  std::string slot(int n) const {
    fs::path path = scripts / "chatdata" / slot_file(n);
    return fs::exists(path) ? read_file(path) : std::string();
  }
  std::vector<std::string> table_texts() const {
    std::vector<std::string> texts;
    for (const auto& row : sql(scripts / "chat.mdb", "SELECT kakikomi FROM CHAT ORDER BY id")) texts.push_back(row[0]);
    return texts;
  }
  std::string chat_htm() const { return read_file(document_root / "chat.htm"); }
  std::string parlen_htm() const { return read_file(document_root / "parlen.htm"); }
};

TEST_F(Keeper, WithoutTheEditorPasswordEveryRequestIsRefused) {
  post("chat", board_body("N", "a@b", "kept"));
  for (const std::string& body : {std::string(), std::string("do=remove&slot=1-0&id=1"), std::string("do=rules&rules=x")}) {
    SCOPED_TRACE(body);
    auto r = testing_cgi::post(inst.program("keeper"), body, "", from("127.0.0.1"));
    EXPECT_EQ(r.bytes.rfind("Status: 403 Forbidden\r\n", 0), 0u) << r.bytes;
    EXPECT_NE(r.bytes.find("scripts/serve --editor"), std::string::npos);
    EXPECT_EQ(r.bytes.find("kept"), std::string::npos);
  }
  EXPECT_EQ(read_file(rules_file), "# no rules, but the posting record is kept\n");
  EXPECT_NE(slot(1), "");
}

TEST_F(Keeper, ShowsThePostsOfBothBoardsWithTheirAddresses) {
  post("chat", board_body("太郎", "t@x", "<b>ring post</b> &#128512;"), "198.51.100.7");
  post("parlen", board_body("花子", "h@x", "table post\r\nline 2"), "2001:db8::5");
  auto r = page();
  EXPECT_EQ(r.bytes.rfind("Status: 200 OK\r\nCache-Control: no-store\r\nContent-type: text/html\r\n\r\n", 0), 0u);
  std::string text = from_sjis(r.bytes);
  EXPECT_NE(text.find("枠1"), std::string::npos);
  EXPECT_NE(text.find("名前: 太郎　メール: t@x<BR>"), std::string::npos) << text;
  EXPECT_NE(text.find("投稿元: 198.51.100.7<BR>"), std::string::npos);
  // Stored markup stays text; a reference to a character Shift-JIS lacks shows the character.
  EXPECT_NE(text.find("&lt;b&gt;ring post&lt;/b&gt; &#128512;</P>"), std::string::npos) << text;
  EXPECT_NE(text.find("NO.0001"), std::string::npos);
  EXPECT_NE(text.find("table post\r<BR>line 2"), std::string::npos);
  EXPECT_NE(text.find("投稿元: 2001:db8::5<BR>"), std::string::npos);
}

TEST_F(Keeper, RemovesChosenPostsOfBothBoardsAndNothingElse) {
  for (int i = 1; i <= 4; ++i) {
    post("sprokel", board_body("N", "a@b", "ring " + std::to_string(i)), "192.0.2." + std::to_string(i));
    post("parlemo", board_body("N", "a@b", "table " + std::to_string(i)), "192.0.2." + std::to_string(i));
  }
  std::string counter = read_file(scripts / "chatdata" / "chat.dat");
  std::string slot1 = slot(1), slot3 = slot(3), slot4 = slot(4);
  auto choices = slot_choices();
  ASSERT_EQ(choices.size(), 4u);
  auto r = change("do=remove&slot=" + choices[2] + "&id=2&id=4");
  EXPECT_NE(from_sjis(r.bytes).find("3件の投稿を削除しました。"), std::string::npos);
  EXPECT_EQ(slot(2), "");
  EXPECT_EQ(slot(1), slot1);
  EXPECT_EQ(slot(3), slot3);
  EXPECT_EQ(slot(4), slot4);
  EXPECT_EQ(read_file(scripts / "chatdata" / "chat.dat"), counter);
  EXPECT_EQ(table_texts(), (std::vector<std::string>{"<FONT COLOR=#000000>table 1</FONT>", "<FONT COLOR=#000000>table 3</FONT>"}));
  EXPECT_EQ(sql(scripts / "chat.mdb", "SELECT id FROM CHAT ORDER BY id"), (store_rows::rows{{"1"}, {"3"}}));
  // The static pages were written again: the boards find them as they would write them.
  std::string chat_page = chat_htm(), parlen_page = parlen_htm();
  EXPECT_EQ(chat_page.find("ring 2"), std::string::npos);
  EXPECT_NE(chat_page.find("ring 3"), std::string::npos);
  EXPECT_EQ(parlen_page.find("table 2"), std::string::npos);
  EXPECT_EQ(parlen_page.find("table 4"), std::string::npos);
  fs::remove(document_root / "chat.htm");
  fs::remove(document_root / "parlen.htm");
  get(inst.program("sprokel"), "", from("192.0.2.1"));
  get(inst.program("parlemo"), "", from("192.0.2.1"));
  EXPECT_EQ(chat_htm(), chat_page);
  EXPECT_EQ(parlen_htm(), parlen_page);
  EXPECT_EQ(get(inst.program("chat"), "", from("192.0.2.1")).bytes.find("ring 2"), std::string::npos);
  // The removed posts' addresses are gone with them.
  EXPECT_EQ(sql(record, "SELECT board, ref, address FROM posts ORDER BY board, ref"),
            (store_rows::rows{{"ring", "1", "192.0.2.1"}, {"ring", "3", "192.0.2.3"}, {"ring", "4", "192.0.2.4"},
                              {"table", "1", "192.0.2.1"}, {"table", "3", "192.0.2.3"}}));
  // A choice made before the slot was written again removes nothing.
  std::string old_choice = slot_choices()[1];
  for (int i = 5; i <= 21; ++i) post("chat", board_body("N", "a@b", "again " + std::to_string(i)), "192.0.2.99");
  std::string written_again = slot(1);
  ASSERT_NE(written_again.find("again 21"), std::string::npos);
  EXPECT_NE(from_sjis(change("do=remove&slot=" + old_choice).bytes).find("削除した投稿はありません。"), std::string::npos);
  EXPECT_EQ(slot(1), written_again);
}

TEST_F(Keeper, OddChoicesAndPagesRemoveNothingAndAnswerTheirPage) {
  post("chat", board_body("N", "a@b", "kept ring"));
  post("parlen", board_body("N", "a@b", "kept table"));
  std::string before = stored();
  for (const char* body : {"do=remove", "do=remove&slot=abc&id=abc", "do=remove&slot=25-1&slot=0-0&slot=-1-5",
                                  "do=remove&slot=1&slot=1-&slot=1-x", "do=remove&id=-5&id=0&id=99999999999999999999",
                                  "do=remove&id=1e300&id=2", "do=unknown&slot=1-0"}) {
    SCOPED_TRACE(body);
    auto r = change(body);
    EXPECT_EQ(r.bytes.rfind("Status: 200 OK\r\n", 0), 0u) << from_sjis(r.bytes);
    EXPECT_EQ(r.bytes.find(sjis("エラー")), std::string::npos) << from_sjis(r.bytes);
    EXPECT_EQ(stored(), before);
  }
  for (const char* query : {"before=abc", "before=-1", "before=1e300", "view=feedback&from=-3",
                                   "view=refusals&from=1e300", "view=nothing", "view=rules&from=x"}) {
    SCOPED_TRACE(query);
    auto r = page(query);
    EXPECT_EQ(r.bytes.rfind("Status: 200 OK\r\n", 0), 0u) << from_sjis(r.bytes);
    EXPECT_EQ(r.bytes.find(sjis("エラー")), std::string::npos) << from_sjis(r.bytes);
  }
}

TEST_F(Keeper, AChangeFromAnotherSiteIsRefused) {
  post("chat", board_body("N", "a@b", "kept"));
  std::string choice = slot_choices()[1];
  for (const environment& sent : {environment{{"HTTP_ORIGIN", "http://evil.example"}},
                                  environment{{"HTTP_ORIGIN", "http://127.0.0.1:8080.evil.example"}},
                                  environment{{"HTTP_ORIGIN", ""}, {"HTTP_REFERER", ""}}}) {
    environment env = owner_env();
    merge(env, sent);
    auto r = testing_cgi::post(inst.program("keeper"), "do=remove&slot=" + choice, "", env);
    EXPECT_EQ(r.bytes.rfind("Status: 403 Forbidden\r\n", 0), 0u);
  }
  EXPECT_NE(slot(1), "");
  environment env = owner_env();
  merge(env, {{"HTTP_ORIGIN", ""}, {"HTTP_REFERER", "http://127.0.0.1:8080/scripts/keeper.exe"}});
  testing_cgi::post(inst.program("keeper"), "do=remove&slot=" + choice, "", env);
  EXPECT_EQ(slot(1), "");
}

TEST_F(Keeper, EditsTheRulesThatThePostingProgramsThenApply) {
  auto shown = from_sjis(page("view=rules").bytes);
  EXPECT_NE(shown.find("# no rules, but the posting record is kept"), std::string::npos);
  auto r = change("do=rules&rules=" + form_encode("refuse-word 迷惑\r\nlongest-name 3\r\nnonsense here"));
  std::string text = from_sjis(r.bytes);
  EXPECT_NE(text.find("保存しました。"), std::string::npos);
  EXPECT_NE(text.find("分からない行: nonsense here"), std::string::npos);
  EXPECT_EQ(read_file(rules_file), "refuse-word 迷惑\nlongest-name 3\nnonsense here\n");
  EXPECT_NE(from_sjis(post("parlen", board_body("N", "a@b", "迷惑です")).bytes).find("使えない言葉"), std::string::npos);
  EXPECT_EQ(table_texts().size(), 0u);
}

TEST_F(Keeper, ShowsFeedbackAndRefusalsNewestFirst) {
  for (std::string program : {"kansou", "opinex"}) {
    for (std::string text : {"first, with a comma", "second &#128512; <b>\r\nline"}) {
      post(program, "name=N&address=a%40b&kansou=" + form_encode(text));
    }
  }
  std::string feedback = from_sjis(page("view=feedback").bytes);
  size_t kansou_at = feedback.find("感想（kansou）"), opinex_at = feedback.find("感想（opinex）");
  ASSERT_NE(kansou_at, std::string::npos);
  ASSERT_NE(opinex_at, std::string::npos);
  std::string second = "second &#128512; &lt;b&gt;\r<BR>line";
  EXPECT_LT(feedback.find(second, kansou_at), feedback.find("first, with a comma", kansou_at));
  EXPECT_LT(feedback.find(second, opinex_at), feedback.find("first, with a comma", opinex_at));
  EXPECT_LT(feedback.find("first, with a comma", kansou_at), opinex_at);

  set_rules("refuse-word spam\nlongest-text 5\n");
  post("chat", board_body("N", "a@b", "spam"), "203.0.113.1");
  post("opinex", "name=N&address=a%40b&kansou=toolong", "203.0.113.2");
  std::string refusals = from_sjis(page("view=refusals").bytes);
  size_t newest = refusals.find("opinex　203.0.113.2"), older = refusals.find("chat　203.0.113.1");
  ASSERT_NE(newest, std::string::npos) << refusals;
  EXPECT_LT(newest, older);
  EXPECT_NE(refusals.find("理由: 本文は5文字までです。"), std::string::npos);
}

TEST_F(Keeper, RefusalsAreKeptToTheNewestThousand) {
  set_rules("refuse-word spam\n");
  // Filled behind the programs' back, then one more through a program.
  post("chat", board_body("N", "a@b", "spam 0"));
  sql(record,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
      "INSERT INTO refusals (time, program, address, reason, text) SELECT 0, 'chat', '', 'r', 'old ' || i FROM n");
  post("chat", board_body("N", "a@b", "spam newest"));
  EXPECT_EQ(sql(record, "SELECT count(*) FROM refusals")[0][0], "1000");
  EXPECT_EQ(sql(record, "SELECT text FROM refusals ORDER BY id DESC LIMIT 1")[0][0], "spam newest");
}

// Owners remove while visitors post on both boards: every post is shown or removed as asked, the
// files are whole and the databases sound.
TEST_F(Keeper, RemovalsAndPostsAtOnce) {
  for (int i = 1; i <= 8; ++i) {
    post("chat", board_body("N", "a@b", "old ring " + std::to_string(i)), "192.0.2." + std::to_string(i));
    post("parlen", board_body("N", "a@b", "old table " + std::to_string(i)), "192.0.2." + std::to_string(i));
  }
  auto choices = slot_choices();
  ASSERT_EQ(choices.size(), 8u);
  std::vector<std::thread> clients;
  for (int k = 0; k < 24; ++k) {
    clients.emplace_back([&, k] {
      std::string address = "198.51.100." + std::to_string(k);
      switch (k % 6) {
        case 0: change("do=remove&slot=" + choices[k / 6 + 1] + "&id=" + std::to_string(k / 6 + 1)); break;
        case 1: post("chat", board_body("N", "a@b", "new ring " + std::to_string(k)), address); break;
        case 2: post("sprokel", board_body("N", "a@b", "new ring " + std::to_string(k)), address); break;
        case 3: post("parlen", board_body("N", "a@b", "new table " + std::to_string(k)), address); break;
        case 4: post("parlemo", board_body("N", "a@b", "new table " + std::to_string(k)), address); break;
        default: get(inst.program("keeper"), "", owner_env()); break;
      }
    });
  }
  for (auto& client : clients) client.join();
  std::set<std::string> ring;
  for (int n = 1; n <= 20; ++n) {
    std::string bytes = slot(n);
    if (bytes.empty()) continue;
    EXPECT_EQ(bytes.find("<HR><SMALL>"), 0u) << bytes;
    EXPECT_TRUE(bytes.ends_with("</FONT>\r\n")) << bytes;
    std::smatch text;
    std::regex_search(bytes, text, std::regex(">((old|new) ring [0-9]+)<"));
    ring.insert(text[1]);
  }
  std::set<std::string> expected_ring = {"old ring 5", "old ring 6", "old ring 7", "old ring 8"};
  for (int k = 1; k < 24; k += 6) expected_ring.insert("new ring " + std::to_string(k));
  for (int k = 2; k < 24; k += 6) expected_ring.insert("new ring " + std::to_string(k));
  EXPECT_EQ(ring, expected_ring);
  std::set<std::string> table;
  for (const auto& text : table_texts()) table.insert(text);
  std::set<std::string> expected_table;
  for (int i = 5; i <= 8; ++i) expected_table.insert("<FONT COLOR=#000000>old table " + std::to_string(i) + "</FONT>");
  for (int k = 3; k < 24; k += 6) expected_table.insert("<FONT COLOR=#000000>new table " + std::to_string(k) + "</FONT>");
  for (int k = 4; k < 24; k += 6) expected_table.insert("<FONT COLOR=#000000>new table " + std::to_string(k) + "</FONT>");
  EXPECT_EQ(table, expected_table);
  EXPECT_EQ(sql(scripts / "chat.mdb", "PRAGMA integrity_check")[0][0], "ok");
  EXPECT_EQ(sql(record, "PRAGMA integrity_check")[0][0], "ok");
  // The static pages, brought up to date by a visit, show none of the removed posts.
  get(inst.program("sprokel"), "", from("192.0.2.1"));
  get(inst.program("parlemo"), "", from("192.0.2.1"));
  std::string chat_page = chat_htm(), parlen_page = parlen_htm();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(chat_page.find("old ring " + std::to_string(i) + "<"), std::string::npos);
    EXPECT_EQ(parlen_page.find("old table " + std::to_string(i) + "<"), std::string::npos);
  }
}

}  // namespace
