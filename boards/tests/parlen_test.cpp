// parlen run as a CGI process against real "chat.mdb" files: whole pages as bytes, stored records, paging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_process.h"
#include "chat_db_fixture.h"
#include "clock.h"

using namespace testing_cgi;
using namespace chat_db;

namespace {

const std::string title = "Quorel PARLEN Ver 0.9";
const std::string older_button = "次の発言を読む";
const std::string newer_button = "前の発言を読む";

std::string padded(long long id) {
  std::string digits = std::to_string(id);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// The whole page around `messages` and `paging` (UTF-8, lines ended by CR LF).
std::string parlen_page(const std::string& messages, const std::string& paging) {
  return page_head(title) +
         sjis(form_top("parlen") +
              "発言:（すべての項目が正しく入力されていないと書きこめません）<P>　<textarea rows=10 name=kakikomi "
              "cols=66></textarea>\r\n"
              "　　　<input type=submit value=発言する Name = B1 >\r\n" +
              messages + paging + footer_line(title) + "</BODY></HTML>\r\n");
}

// Record i of add_records as parlen shows it: its text escaped and broken.
std::string shown_record(long long i) {
  return record_heading(i, "NO." + padded(i) + "　　") + "&lt;B&gt;text " + std::to_string(i) +
         "&lt;/B&gt;\r<BR>line 2\r\n";
}

std::string shown_records(long long newest, long long oldest) {
  std::string lines;
  for (long long i = newest; i >= oldest; --i) lines += shown_record(i);
  return lines;
}

// The paging form; `previous` 0 for a page without the older-page button.
std::string paging_form(long long previous, long long next) {
  std::string form = "<P><HR><form method=POST action=/scripts/parlen.exe>\r\n";
  if (previous != 0) {
    std::string id = std::to_string(previous);
    form += id + "<input type=hidden name=previous value=" + id + ">\r\n"
            "<input type=submit value=次の発言を読む name=B3 tabindex=1>\r\n";
  }
  std::string id = std::to_string(next);
  return form + id + "<input type=hidden name=next value=" + id + ">\r\n"
                "<input type=submit value=前の発言を読む name=B2 tabindex=2>\r\n</form>\r\n";
}

// The page of records newest..oldest of add_records.
std::string records_page(long long newest, long long oldest, long long previous, long long next) {
  return parlen_page(shown_records(newest, oldest), paging_form(previous, next));
}

std::string escape_angle_brackets_for_test(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

std::string older(long long previous) {
  return "previous=" + std::to_string(previous) + "&B3=" + form_encode(older_button);
}

std::string newer(long long next) {
  return "next=" + std::to_string(next) + "&B2=" + form_encode(newer_button);
}

class Parlen : public ChatDatabase {
 protected:
  fs::path program = inst.program("parlen");
};

TEST_F(Parlen, EmptyTableShowsTheFormAndTheFooterOnly) {
  EXPECT_EQ(get(program).bytes, parlen_page("", ""));
  EXPECT_EQ(record_count(), "0");
}

TEST_F(Parlen, SevenRecordsFitOnTheFirstPage) {
  add_records(database, 1, 7);
  EXPECT_EQ(get(program).bytes, records_page(7, 1, 0, 7));
}

TEST_F(Parlen, PagesOfThirtyFiveRecords) {
  struct page_case {
    std::string label;
    std::string body;
    long long newest, oldest, previous, next;
  } cases[] = {
      {"first page", "", 35, 26, 25, 35},
      {"older from the first", older(25), 25, 16, 15, 35},
      {"older again", older(15), 15, 6, 5, 25},
      {"oldest page", older(5), 5, 1, 0, 20},
      {"newer from the oldest", newer(20), 20, 11, 10, 30},
      {"newer to the newest", newer(35), 35, 26, 25, 35},
      {"B3 and B2 together are served as B3", older(15) + "&" + newer(30), 15, 6, 5, 25},
      {"B2 before B3 in the body", newer(30) + "&" + older(15), 15, 6, 5, 25},
      {"a value without its button", "previous=15&next=30", 35, 26, 25, 35},
      {"any value of the button", "previous=15&B3=x", 15, 6, 5, 25},
      {"an id that names no record", older(99), 35, 26, 25, 35},
      {"no number", "previous=abc&B3=x", 35, 26, 25, 35},
      {"no value", "B2=x", 35, 26, 25, 35},
      {"a fraction", "previous=12.5&B3=x", 35, 26, 25, 35},
      {"a number the text begins with", "previous=12abc&B3=x", 12, 3, 2, 22},
  };
  add_records(database, 1, 35);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(post(program, c.body).bytes, records_page(c.newest, c.oldest, c.previous, c.next));
  }
  // The paging fields work in the query string too.
  EXPECT_EQ(get(program, older(25)).bytes, records_page(25, 16, 15, 35));
  EXPECT_EQ(record_count(), "35");
}

TEST_F(Parlen, PagesFollowTheIdsAcrossGaps) {
  add_records(database, 1, 40);
  sql(database, "DELETE FROM CHAT WHERE id BETWEEN 21 AND 30");  // ids 1..20 and 31..40 remain
  std::string first = shown_records(40, 31);
  EXPECT_EQ(get(program).bytes, parlen_page(first, paging_form(20, 40)));
  EXPECT_EQ(post(program, older(20)).bytes, records_page(20, 11, 10, 40));
  // A deleted record's id shows the first page.
  EXPECT_EQ(post(program, older(25)).bytes, parlen_page(first, paging_form(20, 40)));
}

TEST_F(Parlen, FiveDigitNumbersAreShownInFull) {
  add_records(database, 12340, 12360);
  EXPECT_EQ(get(program).bytes, records_page(12360, 12351, 12350, 12360));
  EXPECT_EQ(post(program, older(12350)).bytes, records_page(12350, 12341, 12340, 12360));
  post(program, post_body("N", "a@b", "next one"));
  EXPECT_EQ(records().back()[0], "12361");
}

TEST_F(Parlen, NullFieldsShowAsEmpty) {
  sql(database, "INSERT INTO CHAT (id) VALUES (3)");
  EXPECT_EQ(get(program).bytes,
            parlen_page("<HR><SMALL>NO.0003　　<A HREF=\"mailto:\"></A>　　<P><P></SMALL>\r\n\r\n", paging_form(0, 3)));
}

TEST_F(Parlen, PostIsStoredEscapedAndShownFirst) {
  add_records(database, 1, 12);
  std::string before = stored_date_time_text(current_local_time());
  auto response = post(program, post_body("<b>\"ｶﾞｯｺｳ\"</b>", "x\"><script>alert(1)</script>",
                                          "<a href=x>&amp;</a>\r\n二行目"));
  std::string after = stored_date_time_text(current_local_time());
  auto rows = records();
  ASSERT_EQ(rows.size(), 13u);
  const auto& row = rows.back();
  EXPECT_EQ(row[0], "13");
  EXPECT_EQ(row[1], "&lt;b&gt;&quot;ガッコウ&quot;&lt;/b&gt;");
  EXPECT_EQ(row[2], "x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(row[3], "&lt;a href=x&gt;&amp;amp;&lt;/a&gt;\r\n二行目");
  EXPECT_LE(before, row[4]);
  EXPECT_GE(after, row[4]);
  local_time t{};
  ASSERT_TRUE(parse_stored_date_time(row[4], t));
  std::string shown = "<HR><SMALL>NO.0013　　<A HREF=\"mailto:x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"
                      "&lt;b&gt;&quot;ガッコウ&quot;&lt;/b&gt;</A>　　" +
                      general_date_time_text(t) + "<P><P></SMALL>\r\n&lt;a href=x&gt;&amp;amp;&lt;/a&gt;\r<BR>二行目\r\n";
  EXPECT_EQ(response.bytes, parlen_page(shown + shown_records(12, 4), paging_form(3, 13)));
}

TEST_F(Parlen, PostIsStoredWhicheverButtonSentIt) {
  add_records(database, 1, 35);
  auto response = post(program, post_body("N", "a@b", "hi") + "&" + older(5));
  EXPECT_EQ(record_count(), "36");
  EXPECT_EQ(response.bytes, records_page(5, 1, 0, 20));
}

TEST_F(Parlen, ColourWrapsTheStoredTextAndShowsAsVisibleText) {
  struct colour_case {
    std::string color;
    std::string stored;
  } cases[] = {
      {"", "hi"},
      {"0", "hi"},
      {"-2", "hi"},
      {"3", "<FONT COLOR=#ff0000>hi</FONT>"},
      {"3.5", "<FONT COLOR=#00ff00>hi</FONT>"},
      {"9", "<FONT COLOR=>hi</FONT>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    auto response = post(program, post_body("N", "a@b", "hi", c.color));
    EXPECT_EQ(records().back()[3], c.stored);
    // On the page the stored tag is escaped like the rest of the text.
    size_t start = response.bytes.find("</SMALL>\r\n") + 10;
    EXPECT_EQ(response.bytes.substr(start, response.bytes.find("\r\n", start) - start),
              escape_angle_brackets_for_test(c.stored));
  }
  EXPECT_EQ(record_count(), "6");
}

TEST_F(Parlen, RefusedPostShowsErrorPageAndStoresNothing) {
  struct refused_case {
    std::string color;
    std::string description;
    int number;
  } cases[] = {
      {"11", "Subscript out of range: colour number", 9},
      {"40000", "Overflow", 6},
      {"-40000", "Overflow", 6},
  };
  add_records(database, 1, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(post(program, post_body("N", "a@b", "hi", c.color)).bytes,
              error_page("/scripts/parlen.exe", c.description, c.number));
  }
  EXPECT_EQ(record_count(), "3");
}

TEST_F(Parlen, IncompletePostStoresNothing) {
  const std::string bodies[] = {
      "name=&address=a%40b&kakikomi=text",
      "name=N&address=&kakikomi=text",
      "name=N&address=a%40b",
      "name=N&address=a%40b&kakikomi=&color=11",  // an incomplete post's colour is never read
  };
  add_records(database, 1, 3);
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(post(program, body).bytes, records_page(3, 1, 0, 3));
  }
  EXPECT_EQ(record_count(), "3");
}

TEST_F(Parlen, MissingDatabaseOrTableGivesTheErrorPage) {
  fs::remove(database);
  for (const std::string& body : {std::string(), post_body("N", "a@b", "hi")}) {
    EXPECT_EQ(post(program, body).bytes, error_page("/scripts/parlen.exe", "Could not find file 'chat.mdb'", 3024));
  }
  EXPECT_FALSE(fs::exists(database));
  sql(database, "CREATE TABLE other (x)");
  auto response = get(program);
  EXPECT_EQ(response.bytes.rfind(page_head("内部エラー"), 0), 0u) << response.bytes;
  EXPECT_NE(response.bytes.find(" 3078"), std::string::npos);
}

}  // namespace
