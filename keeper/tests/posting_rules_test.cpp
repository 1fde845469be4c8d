// The posting rules on each of the six writers: refusal page, nothing stored, the refusal recorded; a post no rule refuses stored as without rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "posting_rules.h"
#include "site_fixture.h"

using namespace testing_cgi;
using namespace keeper_site;

namespace {

struct writer {
  std::string program;
  std::string back;  // the refusal page's link back
  // The body of a post of the program's own form.
  std::function<std::string(const std::string& name, const std::string& mail, const std::string& text)> body;
};

std::string board_body(const std::string& name, const std::string& mail, const std::string& text) {
  return "name=" + form_encode(name) + "&address=" + form_encode(mail) + "&kakikomi=" + form_encode(text) +
         "&color=1&B1=" + form_encode("送信");
}

std::string feedback_body(const std::string& name, const std::string& mail, const std::string& text) {
  return "name=" + form_encode(name) + "&address=" + form_encode(mail) + "&kansou=" + form_encode(text);
}

const std::vector<writer> writers = {
    {"chat", "/scripts/chat.exe", board_body},      {"sprokel", "/chat.htm", board_body},
    {"parlen", "/scripts/parlen.exe", board_body},  {"parlemo", "/parlen.htm", board_body},
    {"kansou", "/kansou.html", feedback_body},      {"opinex", "/opinex.html", feedback_body},
};

std::string refusal_page(const std::string& reason, const std::string& back) {
  return page_head("投稿できませんでした") +
         sjis("<H3>投稿できませんでした</H3>\r\n" + reason + "<P>\r\n<A HREF=\"" + back + "\">戻る</A>\r\n</BODY></HTML>\r\n");
}

class PostingRules : public Site, public ::testing::WithParamInterface<writer> {
 protected:
  std::vector<std::string> last_refusal() {
    auto rows = sql(record, "SELECT program, address, reason, name, mail, text FROM refusals ORDER BY id DESC LIMIT 1");
    return rows.empty() ? std::vector<std::string>() : rows[0];
  }
  std::string refusal_count() { return sql(record, "SELECT count(*) FROM refusals")[0][0]; }
};

TEST_P(PostingRules, EachRuleRefusesAndRecordsAndStoresNothing) {
  const writer& w = GetParam();
  struct rule_case {
    std::string label;
    std::string rules;
    std::string name, mail, text;
    std::string address;
    std::string reason;
  } cases[] = {
      {"a refused word", "refuse-word Spam\n", "N", "a@b", "buy spam now", "192.0.2.1", "使えない言葉が含まれています。"},
      {"a refused word in full-width letters", "refuse-word spam\n", "N", "a@b", "ＳＰＡＭです", "192.0.2.1",
       "使えない言葉が含まれています。"},
      {"a refused word in full-width digits", "refuse-word 777\n", "N７７７", "a@b", "x", "192.0.2.1",
       "使えない言葉が含まれています。"},
      {"a refused word written with references", "refuse-word spam\n", "N", "a@b", "&#x53;&#112;am", "192.0.2.1",
       "使えない言葉が含まれています。"},
      {"a refused word in the mail address", "refuse-word casino\n", "N", "CASINO@b", "x", "192.0.2.1",
       "使えない言葉が含まれています。"},
      {"a refused IPv4 address", "refuse-address 203.0.113.5\n", "N", "a@b", "x", "203.0.113.5",
       "このアドレスからは投稿できません。"},
      {"a refused IPv4 prefix", "# spammers\nrefuse-address 203.0.113.0/24\n", "N", "a@b", "x", "203.0.113.77",
       "このアドレスからは投稿できません。"},
      {"a refused IPv4 address seen as IPv6", "refuse-address 203.0.113.0/24\n", "N", "a@b", "x", "::ffff:203.0.113.9",
       "このアドレスからは投稿できません。"},
      {"a refused IPv6 address", "refuse-address 2001:db8::1\n", "N", "a@b", "x", "2001:db8::1",
       "このアドレスからは投稿できません。"},
      {"a refused IPv6 prefix", "refuse-address 2001:db8::/32\n", "N", "a@b", "x", "2001:db8:5::9",
       "このアドレスからは投稿できません。"},
      {"too many links", "most-links 2\n", "N", "a@b", "http://a.example https://www.b.example www.c.example", "192.0.2.1",
       "リンクは2個までです。"},
      {"a name too long", "longest-name 3\n", "四文字名", "a@b", "x", "192.0.2.1", "名前は3文字までです。"},
      {"a mail address too long", "longest-address 5\n", "N", "ab@cde", "x", "192.0.2.1", "メールアドレスは5文字までです。"},
      {"a text too long", "longest-text 5\n", "N", "a@b", "あいうえおか", "192.0.2.1", "本文は5文字までです。"},
  };
  std::string before = stored();
  int refusals = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(w.program + ": " + c.label);
    set_rules(c.rules);
    EXPECT_EQ(post(w.program, w.body(c.name, c.mail, c.text), c.address).bytes, refusal_page(c.reason, w.back));
    EXPECT_EQ(stored(), before);
    ++refusals;
    EXPECT_EQ(last_refusal(), (std::vector<std::string>{w.program, c.address, c.reason, c.name, c.mail, c.text}));
    EXPECT_EQ(refusal_count(), std::to_string(refusals));
  }
}

TEST_P(PostingRules, ATooSoonPostAndTooManyInAnHourAreRefusedPerAddress) {
  const writer& w = GetParam();
  set_rules("least-seconds-between-posts 30\n");
  EXPECT_NE(post(w.program, w.body("N", "a@b", "first"), "192.0.2.1").bytes.find(sjis("投稿できませんでした")), 0u);
  std::string after_first = stored();
  EXPECT_EQ(post(w.program, w.body("N", "a@b", "second"), "192.0.2.1").bytes,
            refusal_page("続けて投稿するには30秒あけてください。", w.back));
  EXPECT_EQ(stored(), after_first);
  // Another address is counted apart.
  post(w.program, w.body("N", "a@b", "other"), "192.0.2.2");
  EXPECT_NE(stored(), after_first);

  // The refused post does not count: "first" and "third" make two.
  set_rules("most-posts-per-hour 2\n");
  post(w.program, w.body("N", "a@b", "third"), "192.0.2.1");
  std::string after_third = stored();
  EXPECT_EQ(post(w.program, w.body("N", "a@b", "fourth"), "192.0.2.1").bytes,
            refusal_page("1時間に投稿できるのは2件までです。", w.back));
  EXPECT_EQ(stored(), after_third);
  EXPECT_EQ(last_refusal()[2], "1時間に投稿できるのは2件までです。");
  EXPECT_EQ(refusal_count(), "2");
}

// A reference to a character Shift-JIS lacks is one character on the page, and counts as one.
TEST_P(PostingRules, AReferenceCountsAsOneCharacter) {
  const writer& w = GetParam();
  set_rules("longest-text 5\n");
  std::string five;
  for (int i = 0; i < 5; ++i) five += "&#128512;";
  std::string before = stored();
  EXPECT_EQ(post(w.program, w.body("N", "a@b", five + "&#128512;")).bytes, refusal_page("本文は5文字までです。", w.back));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(post(w.program, w.body("N", "a@b", five)).bytes.find(sjis("投稿できませんでした")), std::string::npos);
  EXPECT_NE(stored(), before);
}

// With rules that it breaks none of, a post is answered and stored as on a site without rules.
TEST_P(PostingRules, APostNoRuleRefusesIsStoredAsWithoutRules) {
  const writer& w = GetParam();
  site plain;
  set_rules(std::string(
      "refuse-word casino\nrefuse-address 203.0.113.0/24\nleast-seconds-between-posts 30\nmost-posts-per-hour 20\n"
      "most-links 3\nlongest-name 40\nlongest-address 40\nlongest-text 2000\n"));
  std::string body = w.body("<b>名前</b>", "a@b", "http://example.com/ \"本文\" &amp; &#128512;");
  auto without_rules = plain.post(w.program, body);
  auto with_rules = post(w.program, body);
  EXPECT_EQ(without_times(with_rules.bytes), without_times(without_rules.bytes));
  EXPECT_EQ(without_times(stored()), without_times(plain.stored()));
  EXPECT_NE(stored(), site().stored());
  EXPECT_EQ(sql(record, "SELECT count(*) FROM refusals")[0][0], "0");
  EXPECT_EQ(sql(record, "SELECT address FROM posts"), (std::vector<std::vector<std::string>>{{"192.0.2.1"}}));
  EXPECT_FALSE(fs::exists(plain.record));
}

INSTANTIATE_TEST_SUITE_P(Writers, PostingRules, ::testing::ValuesIn(writers),
                         [](const auto& info) { return info.param.program; });

TEST(PostingRulesFile, LinesAndValues) {
  posting_rules rules = parse_posting_rules(
      "# comment\n\n  refuse-word  ＡＢＣ  \nrefuse-word x y\nrefuse-address 10.0.0.0/8\nrefuse-address nonsense\n"
      "most-links 2\r\nlongest-text -1\nunknown 3\nmost-links\n");
  EXPECT_EQ(rules.refused_words, (std::vector<std::string>{"abc", "x y"}));
  EXPECT_EQ(rules.refused_addresses.size(), 1u);
  EXPECT_EQ(rules.most_links, 2);
  EXPECT_FALSE(rules.longest_text);
  EXPECT_EQ(rules.faulty_lines,
            (std::vector<std::string>{"refuse-address nonsense", "longest-text -1", "unknown 3", "most-links"}));
}

TEST(PostingRulesFile, AddressesAndPrefixes) {
  struct address_case {
    std::string prefix, address;
    bool inside;
  } cases[] = {
      {"203.0.113.0/24", "203.0.113.255", true},  {"203.0.113.0/24", "203.0.114.0", false},
      {"203.0.113.5", "203.0.113.5", true},       {"203.0.113.5", "203.0.113.6", false},
      {"0.0.0.0/0", "198.51.100.1", true},        {"0.0.0.0/0", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/32", "2001:db9::1", false},
      {"::ffff:203.0.113.0/120", "203.0.113.4", true}, {"203.0.113.0/24", "", false},
      {"203.0.113.0/24", "not an address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " " + c.address);
    address_prefix prefix;
    ASSERT_TRUE(parse_address_prefix(c.prefix, prefix));
    EXPECT_EQ(address_in_prefix(c.address, prefix), c.inside);
  }
  address_prefix prefix;
  for (std::string bad : {"203.0.113.0/33", "2001:db8::/129", "203.0.113/24", "x", "203.0.113.0/", "1.2.3.4/2a"}) {
    EXPECT_FALSE(parse_address_prefix(bad, prefix)) << bad;
  }
}

TEST(PostingRulesFile, LinksAreCountedOnce) {
  EXPECT_EQ(link_count("http://www.a.example and https://b.example, www.c.example"), 3);
  EXPECT_EQ(link_count("ＨＴＴＰ：//x"), 0);
  EXPECT_EQ(link_count("ｈｔｔｐ://x ＷＷＷ.y"), 2);
  EXPECT_EQ(link_count("no links at all"), 0);
}

}  // namespace
