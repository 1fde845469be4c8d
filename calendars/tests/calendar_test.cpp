// The diary calendar run as a CGI program: month pages, the day editor, saves and note files, byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <thread>

#include "cgi_process.h"
#include "expected_calendar_pages.h"
#include "site_constants.h"

namespace fs = std::filesystem;
using namespace testing_cgi;

namespace {

const std::string script = "/scripts/calendar.exe";

// A clean environment names no time zone; the tests fix one so that "today" is known.
const environment utc = {{"TZ", "UTC"}};

struct calendar_site {
  installation inst {{"calendar"}};
  calendar_site() { fs::create_directory(caldata()); }
  fs::path caldata() const { return inst.dir() / "caldata"; }
  fs::path note(const std::string& key) const { return caldata() / key; }
  std::string page(const std::string& query) const { return get(inst.program("calendar"), query, utc).bytes; }
  std::string save(const std::string& body, const std::string& query = "") const {
    return post(inst.program("calendar"), body, query, utc).bytes;
  }
};

const expected_calendar_pages expected{script, "Quorel CALENDAR Ver 0.9 By "};

// What a browser posts back from the text area: the sent text with its character references decoded.
std::string text_area_value(const std::string& page) {
  std::string text = from_sjis(page);
  size_t start = text.find("cols=80>") + 8;
  std::string raw = text.substr(start, text.find("</textarea>") - start);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    bool decoded = false;
    for (const auto& [entity, ch] : entities) {
      if (std::string_view(raw).substr(i, entity.size()) == entity) {
        out += ch;
        i += entity.size() - 1;
        decoded = true;
        break;
      }
    }
    if (!decoded) out += raw[i];
  }
  return out;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct month_case {
  const char* key;
  const char* title;
  const char* prev;
  const char* next;
  const char* yyyymm;
  int days;
  int first_weekday;
};

const month_case month_cases[] = {
    {"9705", "1997年5月", "9704", "9706", "199705", 31, 4},
    {"9704", "1997年4月", "9703", "9705", "199704", 30, 2},
    {"9702", "1997年2月", "9701", "9703", "199702", 28, 6},
    {"9602", "1996年2月", "9601", "9603", "199602", 29, 4},
    {"0002", "1900年2月", "0001", "0003", "190002", 28, 4},
    {"200002", "2000年2月", "200001", "200003", "200002", 29, 2},
    {"9701", "1997年1月", "9612", "9702", "199701", 31, 3},
    {"9712", "1997年12月", "9711", "9801", "199712", 31, 1},
    {"9700", "1996年12月", "9611", "9701", "199612", 31, 0},
    {"9713", "1998年1月", "9712", "9802", "199801", 31, 4},
    {"9799", "2005年3月", "200502", "200504", "200503", 31, 2},
    {"9912", "1999年12月", "9911", "200001", "199912", 31, 3},
    {"200001", "2000年1月", "9912", "200002", "200001", 31, 6},
    {"0000", "1899年12月", "189911", "0001", "189912", 31, 5},
    {"199705", "1997年5月", "9704", "9706", "199705", 31, 4},
    {"200013", "2001年1月", "200012", "200102", "200101", 31, 1},
    {"999900", "9998年12月", "999811", "999901", "999812", 31, 2},
    {"202612", "2026年12月", "202611", "202701", "202612", 31, 2},
    // At the ends of the years that can be shown, the outward link stays on the month itself.
    {"000101", "0001年1月", "000101", "000102", "000101", 31, 1},
    {"999912", "9999年12月", "999911", "999912", "999912", 31, 3},
};

}  // namespace

TEST(MonthPage, KeysLengthsCarriesAndLinks) {
  calendar_site site;
  for (const month_case& c : month_cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(site.page(std::string("month=") + c.key),
              expected.month_page(c.title, c.prev, c.next, c.yyyymm, c.days, c.first_weekday));
  }
  EXPECT_TRUE(files_in(site.caldata()).empty()) << "showing pages leaves no note files";
}

TEST(MonthPage, NotesAreShownEscapedWithLineBreaks) {
  calendar_site site;
  write_file(site.note("19970501.dat"), sjis("<b>太字</b> &amp; \"引用\"\r\n二行目\r\n"));
  write_file(site.note("19970502.dat"), "");
  write_file(site.note("19970531.dat"), sjis("月末"));
  write_file(site.note("19970601.dat"), sjis("翌月の日"));
  // Notes around the size of one read: a page of bytes, and more than one.
  std::string page_of_bytes = std::string(4094, 'a') + sjis("日");
  std::string longer = sjis(std::string(2500, 'b') + "長" + std::string(2500, 'c'));
  write_file(site.note("19970510.dat"), page_of_bytes);
  write_file(site.note("19970511.dat"), longer);
  EXPECT_EQ(site.page("month=9705"),
            expected.may_1997({{1, "&lt;b&gt;太字&lt;/b&gt; &amp;amp; &quot;引用&quot;\r<BR>二行目\r<BR>"},
                               {10, std::string(4094, 'a') + "日"},
                               {11, std::string(2500, 'b') + "長" + std::string(2500, 'c')},
                               {31, "月末"}}));
}

TEST(MonthPage, KeysThatFailThePatternShowTodaysMonth) {
  calendar_site site;
  std::time_t now = std::time(nullptr);
  std::tm today {};
  gmtime_r(&now, &today);
  std::string today_page = site.page("");
  std::string title = std::to_string(today.tm_year + 1900) + "年" + std::to_string(today.tm_mon + 1) + "月";
  ASSERT_EQ(today_page.substr(0, page_head(title).size()), page_head(title));
  for (const char* query : {"month=975", "month=97a5", "month=09705", "month=1997051", "month=%2B9705",
                            "month=9705+", "month=000005", "month=999913", "month=", "MONTHS=9705",
                            "date=19970501.DAT", "date=1997051.dat", "date=19970501.dat.dat", "hidden=1997050a.dat"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(site.page(query), today_page);
  }
  EXPECT_EQ(site.page("month=" + form_encode("９７０５")), today_page);
}

TEST(Dispatch, DateBeforeHiddenBeforeMonth) {
  calendar_site site;
  write_file(site.note("19970501.dat"), sjis("メモ"));
  std::string editor = expected.editor_page("19970501.dat", "1997年05月01日", "メモ");
  EXPECT_EQ(site.page("date=19970501.dat&month=9712"), editor);
  // An editor request that also carries "hidden" saves nothing.
  EXPECT_EQ(site.save(save_body("19970502.dat", "x"), "date=19970501.dat"), editor);
  EXPECT_FALSE(fs::exists(site.note("19970502.dat")));
  // A date that fails its pattern falls through to "hidden", which wins over "month".
  EXPECT_EQ(site.save(save_body("19970502.dat", "保存"), "date=19970501.DAT&month=9712"),
            expected.may_1997({{1, "メモ"}, {2, "保存"}}));
  // And with neither key, "month" decides.
  EXPECT_EQ(site.page("date=1997051.dat&hidden=19970501&month=9712"),
            expected.month_page("1997年12月", "9711", "9801", "199712", 31, 1));
}

TEST(DayEditor, HeadingAndEscapedTextArea) {
  calendar_site site;
  write_file(site.note("19970501.dat"), sjis("<b>x</b> & &amp; \"q\"\r\n二行目"));
  EXPECT_EQ(site.page("date=19970501.dat"),
            expected.editor_page("19970501.dat", "1997年05月01日",
                        "&lt;b&gt;x&lt;/b&gt; &amp; &amp;amp; &quot;q&quot;\r\n二行目"));
  EXPECT_EQ(site.page("date=19971345.dat"), expected.editor_page("19971345.dat", "1997年13月45日", ""));
  EXPECT_EQ(site.page("date=00000000.dat"), expected.editor_page("00000000.dat", "0000年00月00日", ""));
  EXPECT_EQ(files_in(site.caldata()), std::vector<std::string> {"19970501.dat"});
}

TEST(Save, StoresTheNoteAndAnswersWithItsMonth) {
  calendar_site site;
  EXPECT_EQ(site.save(save_body("19970501.dat", "最初のメモ")), expected.may_1997({{1, "最初のメモ"}}));
  EXPECT_EQ(read_file(site.note("19970501.dat")), sjis("最初のメモ"));
  // The month of the key itself, whatever the query names.
  EXPECT_EQ(site.save(save_body("20261223.dat", "冬"), "month=9705"),
            expected.month_page("2026年12月", "202611", "202701", "202612", 31, 2, {{23, "冬"}}));
  EXPECT_EQ(read_file(site.note("20261223.dat")), sjis("冬"));
  EXPECT_EQ(files_in(site.caldata()), (std::vector<std::string> {"19970501.dat", "20261223.dat"}));
}

TEST(Save, KeyThatIsNoRealDate) {
  calendar_site site;
  EXPECT_EQ(site.save(save_body("19971345.dat", "十三月")), expected.month_page("1998年1月", "9712", "9802", "199801", 31, 4));
  EXPECT_EQ(read_file(site.note("19971345.dat")), sjis("十三月"));
  // A key whose month lies before year 1 answers with today's month, like a request without a key.
  EXPECT_EQ(site.save(save_body("00000001.dat", "零年")), site.page(""));
  EXPECT_EQ(read_file(site.note("00000001.dat")), sjis("零年"));
}

TEST(Save, EmptyTextAndMissingFieldEmptyTheNote) {
  calendar_site site;
  EXPECT_EQ(site.save(save_body("19970502.dat", "")), expected.may_1997());
  EXPECT_EQ(read_file(site.note("19970502.dat")), "");
  write_file(site.note("19970503.dat"), sjis("消える"));
  EXPECT_EQ(site.save("hidden=19970503.dat"), expected.may_1997());
  EXPECT_EQ(read_file(site.note("19970503.dat")), "");
  EXPECT_EQ(files_in(site.caldata()), (std::vector<std::string> {"19970502.dat", "19970503.dat"}));
}

TEST(Save, JapaneseWithLineBreaksRoundTrips) {
  calendar_site site;
  const std::string note = "今日は晴れ。\r\n散歩に行った～①\r\n\r\n<i>&amp; & \"引用\"</i>";
  EXPECT_EQ(site.save(save_body("19970510.dat", note)),
            expected.may_1997({{10, "今日は晴れ。\r<BR>散歩に行った～①\r<BR>\r<BR>&lt;i&gt;&amp;amp; &amp; &quot;引用&quot;&lt;/i&gt;"}}));
  const std::string stored = sjis(note);
  for (int round = 0; round < 3; ++round) {
    std::string editor = site.page("date=19970510.dat");
    ASSERT_EQ(text_area_value(editor), note);
    site.save(save_body("19970510.dat", text_area_value(editor)));
    EXPECT_EQ(read_file(site.note("19970510.dat")), stored);
  }
}

// Half-width kana as a Shift-JIS form posts them: one byte each, a sound mark as a byte of its own.
TEST(Save, HalfWidthKanaWithMarksAreStoredAsCharactersTheCodePageHolds) {
  calendar_site site;
  struct kana_case {
    const char* posted;
    const char* stored;
  };
  const kana_case cases[] = {
      {"%B6%DE", "ガ"}, {"%CA%DF", "パ"}, {"%CB%DE", "ビ"}, {"%B3%DE", "ヴ"},
      {"%DC%DE", "ワ゛"}, {"%A6%DE", "ヲ゛"},  // ヷ and ヺ are not in the code page
      {"%B1%DE", "ア゛"}, {"%B6%DF", "カ゜"}, {"%DE", "゛"},
  };
  for (const kana_case& c : cases) {
    SCOPED_TRACE(c.posted);
    site.save(std::string("hidden=19970501.dat&S1=") + c.posted);
    EXPECT_EQ(read_file(site.note("19970501.dat")), sjis(c.stored));
    EXPECT_EQ(text_area_value(site.page("date=19970501.dat")), c.stored);
  }
  // Every kana, with and without each mark, in one note: nothing becomes "?".
  std::string posted, bytes;
  const char hex[] = "0123456789ABCDEF";
  for (int kana = 0xA1; kana <= 0xDF; ++kana) {
    for (const char* mark : {"", "%DE", "%DF"}) posted += std::string("%") + hex[kana >> 4] + hex[kana & 15] + mark + "+";
  }
  site.save("hidden=19970502.dat&S1=" + posted);
  std::string stored = read_file(site.note("19970502.dat"));
  EXPECT_EQ(stored.find('?'), std::string::npos) << from_sjis(stored);
  EXPECT_EQ(sjis(text_area_value(site.page("date=19970502.dat"))), stored);
}

TEST(Save, ReadersSeeTheOldOrTheNewNoteNeverPart) {
  calendar_site site;
  const std::string first(3000, 'a');
  const std::string second(6000, 'b');
  write_file(site.note("19970501.dat"), first);
  std::thread writer([&] {
    for (int i = 0; i < 30; ++i) site.save(save_body("19970501.dat", i % 2 ? first : second));
  });
  for (int i = 0; i < 30; ++i) {
    std::string text = text_area_value(site.page("date=19970501.dat"));
    EXPECT_TRUE(text == first || text == second) << "a note of " << text.size() << " characters";
  }
  writer.join();
  EXPECT_EQ(files_in(site.caldata()), std::vector<std::string> {"19970501.dat"}) << "no temporary files remain";
}

TEST(Failures, MissingCaldataGivesTheErrorPage) {
  calendar_site site;
  fs::remove(site.caldata());
  std::string missing = error_page(script, "Path not found: caldata/19970501.dat", 76);
  EXPECT_EQ(site.page("month=9705"), missing);
  EXPECT_EQ(site.page("date=19970501.dat"), missing);
  EXPECT_EQ(site.save(save_body("19970501.dat", "x")), missing);
  EXPECT_FALSE(fs::exists(site.caldata()));
}

TEST(Failures, UnreadableOrUnwritableNoteGivesTheErrorPage) {
  calendar_site site;
  fs::create_directory(site.note("19970503.dat"));
  std::string broken = error_page(script, "Path/File access error: caldata/19970503.dat (Is a directory)", 75);
  EXPECT_EQ(site.page("month=9705"), broken);
  EXPECT_EQ(site.page("date=19970503.dat"), broken);
  EXPECT_EQ(site.save(save_body("19970503.dat", "x")), broken);
  EXPECT_EQ(files_in(site.caldata()), std::vector<std::string> {"19970503.dat"});
}
