// chat and sprokel run as CGI processes: whole pages, slot files, the counter file and chat.htm as bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "cgi_process.h"
#include "clock.h"
#include "site_constants.h"

using namespace testing_cgi;
namespace fs = std::filesystem;

namespace {

const std::string chat_title = "Quorel CHAT Ver 0.9";
const std::string sprokel_title = "Quorel SPROKEL Ver 0.9";

std::string slot_file_name(int slot) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d.dat", slot);
  return name;
}

std::string form_top(const std::string& program) {
  return "<body link=#000000 vlink=#00FF00>\r\n"
         "<center><H2>Quorel CHAT</H2></center><P><HR>\r\n"
         "<form ACTION=/scripts/" + program + ".exe METHOD=POST>\r\n"
         "名前： <input name=name maxlength=40 size=40>　\r\n"
         "メールアドレス：<input name=address maxlength=40 size=40><P><P>\r\n"
         "発言：<input type=text name=kakikomi size=100><P>\r\n";
}

std::string footer(const std::string& title) {
  return "<P><HR><H6>" + title + " By <A HREF=Mailto:" + site_author_address + ">" + site_author_name +
         "</A></H6>\r\n</BODY></HTML>\r\n";
}

// The page of chat around the slot contents given newest first (each is followed by CR LF).
std::string chat_page(const std::vector<std::string>& slots) {
  std::string page = page_head(chat_title) +
                     sjis(form_top("chat") +
                          "　<input type=radio value=1 checked name=color>黒　\r\n"
                          "<input type=radio value=2 name=color>黄　\r\n"
                          "<input type=radio value=3 name=color>赤　\r\n"
                          "<input type=radio value=4 name=color>緑　\r\n"
                          "<input type=radio value=5 name=color>青　\r\n"
                          "<input type=radio value=6 name=color>紫　\r\n"
                          "<input type=radio value=7 name=color>水　\r\n"
                          "<input type=radio value=8 name=color>白　\r\n"
                          "　　　<input type=submit value=送信 Name = B1 >\r\n");
  for (const auto& slot : slots) page += slot + "\r\n";
  return page + sjis(footer(chat_title));
}

// The static page that sprokel writes, around the slot contents given newest first.
std::string static_chat_page(const std::vector<std::string>& slots) {
  std::string page = sjis("<HTML><HEAD><TITLE>Quorel SPROKEL Ver 0.9</TITLE>\r\n"
                          "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
                          "<META NAME=GENERATOR Content=" + std::string(site_generator) + ">\r\n"
                          "</HEAD>\r\n<BODY bgcolor=#DDFFDD>\r\n" +
                          form_top("sprokel") +
                          "文字色：<input type=radio value=1 checked name=color><FONT COLOR=#000000>■　</font>\r\n"
                          "<input type=radio value=2 name=color><FONT COLOR=#ffff00>■　</font>\r\n"
                          "<input type=radio value=3 name=color><FONT COLOR=#ff0000>■　</font>\r\n"
                          "<input type=radio value=4 name=color><FONT COLOR=#00ff00>■　</font>\r\n"
                          "<input type=radio value=5 name=color><FONT COLOR=#0000ff>■　</font>\r\n"
                          "<input type=radio value=6 name=color><FONT COLOR=#ff00ff>■　</font>\r\n"
                          "<input type=radio value=7 name=color><FONT COLOR=#00ffff>■　</font>\r\n"
                          "<input type=radio value=8 name=color><FONT COLOR=#ffffff>■　</font>\r\n"
                          "　　　<input type=submit value=送信 Name = B1 >\r\n");
  for (const auto& slot : slots) page += slot + "\r\n";
  return page + sjis(footer(sprokel_title));
}

const std::string redirect_page =
    "Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><HEAD>\r\n<TITLE>Quorel SPROKEL Ver 0.9</TITLE>\r\n"
    "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
    "<META HTTP-EQuiv=Refresh Content=\"0; URL=/chat.htm\">\r\n</HEAD>\r\n<BODY>\r\n</BODY></HTML>\r\n";

// A stored message in code page 932; `text_line` is the second line as the program writes it.
std::string slot_bytes(const std::string& address, const std::string& name, const std::string& time,
                       const std::string& text_line) {
  return sjis("<HR><SMALL><A HREF=\"mailto:" + address + "\">" + name + "</A>　　" + time + "<P><P></SMALL>\r\n" +
              text_line + "\r\n");
}

std::string post_body(const std::string& name, const std::string& address, const std::string& text,
                      const std::string& color = "1") {
  return "name=" + form_encode(name) + "&address=" + form_encode(address) + "&kakikomi=" + form_encode(text) +
         "&color=" + form_encode(color) + "&B1=" + form_encode("送信");
}

std::string now_text() {
  return general_date_time_text(current_local_time());
}

// The date-time text of a stored message ("2026/12/23 09:05:03").
std::string time_in(const std::string& slot) {
  const std::string shape = "dddd/dd/dd dd:dd:dd";
  for (size_t at = 0; at + shape.size() <= slot.size(); ++at) {
    bool fits = true;
    for (size_t i = 0; i < shape.size() && fits; ++i) {
      char c = slot[at + i];
      fits = shape[i] == 'd' ? (c >= '0' && c <= '9') : c == shape[i];
    }
    if (fits) return slot.substr(at, shape.size());
  }
  return "";
}

class FileBoard : public ::testing::Test {
 protected:
  installation inst{{"chat", "sprokel"}};
  fs::path data = inst.dir() / "chatdata";
  fs::path document_root = inst.dir() / "htdocs";
  environment root_env{{"DOCUMENT_ROOT", document_root.string()}};

  void SetUp() override {
    fs::create_directory(data);
    fs::create_directory(document_root);
    set_counter(0);
  }

  void set_counter(int counter) { write_file(data / "chat.dat", " " + std::to_string(counter) + "\r\n"); }
  std::string counter_file() { return read_file(data / "chat.dat"); }
  std::string slot(int n) { return read_file(data / slot_file_name(n)); }
  bool has_slot(int n) { return fs::exists(data / slot_file_name(n)); }

  // Slot files "old N" for every slot; returns their contents newest first for `counter`.
  std::vector<std::string> fill_board(int counter) {
    set_counter(counter);
    for (int n = 1; n <= 20; ++n) write_file(data / slot_file_name(n), "<B>old " + std::to_string(n) + "</B>\r\n");
    return in_order(counter);
  }

  std::vector<std::string> in_order(int counter) {
    std::vector<std::string> slots;
    for (int n = counter; n >= 1; --n) slots.push_back(slot(n));
    for (int n = 20; n > counter; --n) slots.push_back(slot(n));
    return slots;
  }

  // Every file of the board with its bytes, to show that a request changed nothing.
  std::map<std::string, std::string> board_state() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(data)) {
      if (entry.path().filename() != "chat.lock") files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  }
};

TEST_F(FileBoard, GetOfEmptyBoardShowsTwentyEmptySlotsAndStoresNothing) {
  auto before = board_state();
  EXPECT_EQ(get(inst.program("chat")).bytes, chat_page(std::vector<std::string>(20, "")));
  EXPECT_EQ(board_state(), before);
  EXPECT_EQ(counter_file(), " 0\r\n");
}

TEST_F(FileBoard, CompletePostIsStoredInTheNextSlotAndShownFirst) {
  fill_board(7);
  std::string before = now_text();
  auto response = post(inst.program("chat"), post_body("Taro", "taro@example.com", "Hello there", "3"));
  std::string after = now_text();
  ASSERT_TRUE(has_slot(8));
  std::string time = time_in(slot(8));
  EXPECT_LE(before, time);
  EXPECT_GE(after, time);
  EXPECT_EQ(slot(8), slot_bytes("taro@example.com", "Taro", time, "<FONT COLOR=#ff0000>Hello there</FONT>"));
  EXPECT_EQ(counter_file(), " 8\r\n");
  EXPECT_EQ(response.bytes, chat_page(in_order(8)));
}

TEST_F(FileBoard, IncompletePostStoresNothing) {
  struct incomplete {
    std::string body;
  } cases[] = {
      {"name=&address=a%40b&kakikomi=text&color=1"},
      {"name=Taro&address=&kakikomi=text&color=1"},
      {"name=Taro&address=a%40b&color=1"},
  };
  auto slots = fill_board(7);
  auto before = board_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post(inst.program("chat"), c.body).bytes, chat_page(slots));
    EXPECT_EQ(board_state(), before);
  }
}

TEST_F(FileBoard, BodyShorterThanContentLengthStoresNothing) {
  std::string body = post_body("Taro", "a@b", "text");
  request req;
  req.env = {{"REQUEST_METHOD", "POST"},
             {"SCRIPT_NAME", "/scripts/chat.exe"},
             {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
             {"CONTENT_LENGTH", std::to_string(body.size() + 10)}};
  req.body = body;
  auto before = board_state();
  auto response = run(inst.program("chat"), req);
  EXPECT_EQ(response.bytes.rfind(page_head("内部エラー"), 0), 0u);
  EXPECT_EQ(board_state(), before);
}

TEST_F(FileBoard, PostAfterSlotTwentyWrapsToSlotOne) {
  fill_board(20);
  auto response = post(inst.program("chat"), post_body("Taro", "a@b", "wrapped"));
  EXPECT_EQ(counter_file(), " 1\r\n");
  EXPECT_EQ(slot(1), slot_bytes("a@b", "Taro", time_in(slot(1)), "<FONT COLOR=#000000>wrapped</FONT>"));
  EXPECT_EQ(slot(20), "<B>old 20</B>\r\n");
  std::vector<std::string> expected = {slot(1)};
  for (int n = 20; n >= 2; --n) expected.push_back(slot(n));
  EXPECT_EQ(response.bytes, chat_page(expected));
}

TEST_F(FileBoard, PageShowsSlotsNewestFirstAsStored) {
  struct order_case {
    int counter;
    std::vector<int> slots;
  } cases[] = {
      {7, {7, 6, 5, 4, 3, 2, 1, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8}},
      {20, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    fill_board(c.counter);
    // Old slot files are sent byte for byte, markup and bytes that are no code page 932 included.
    write_file(data / slot_file_name(c.slots[1]), "<I>raw</I> \xFF\xFE\x82\xA0\r\n");
    std::vector<std::string> expected;
    for (int n : c.slots) expected.push_back(slot(n));
    EXPECT_EQ(get(inst.program("chat")).bytes, chat_page(expected));
  }
}

TEST_F(FileBoard, SlotNeverWrittenReadsAsEmpty) {
  auto expected = fill_board(7);
  fs::remove(data / slot_file_name(3));
  fs::remove(data / slot_file_name(12));
  expected[4] = "";   // slot 3
  expected[15] = "";  // slot 12
  EXPECT_EQ(get(inst.program("chat")).bytes, chat_page(expected));
}

TEST_F(FileBoard, ColourNumberChoosesTheTextLine) {
  struct colour_case {
    std::string color;  // "-" for no "color" field
    std::string text_line;
  } cases[] = {
      {"-", "hi"},
      {"0", "hi"},
      {"-4", "hi"},
      {"red", "hi"},
      {"1", "<FONT COLOR=#000000>hi</FONT>"},
      {"2.5", "<FONT COLOR=#ffff00>hi</FONT>"},
      {"3.5", "<FONT COLOR=#00ff00>hi</FONT>"},
      {"8", "<FONT COLOR=#ffffff>hi</FONT>"},
      {"9", "<FONT COLOR=>hi</FONT>"},
      {"10", "<FONT COLOR=>hi</FONT>"},
  };
  int counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    std::string body = c.color == "-" ? "name=N&address=a%40b&kakikomi=hi" : post_body("N", "a@b", "hi", c.color);
    post(inst.program("chat"), body);
    ++counter;
    EXPECT_EQ(slot(counter), slot_bytes("a@b", "N", time_in(slot(counter)), c.text_line));
  }
}

TEST_F(FileBoard, RefusedColourShowsErrorPageAndChangesNothing) {
  struct refused_case {
    std::string color;
    std::string description;
    int number;
  } cases[] = {
      {"11", "Subscript out of range: colour number", 9},
      {"40000", "Overflow", 6},
      {"-40000", "Overflow", 6},
  };
  fill_board(7);
  auto before = board_state();
  for (const char* program : {"chat", "sprokel"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.color);
      auto response = post(inst.program(program), post_body("N", "a@b", "hi", c.color), "", root_env);
      EXPECT_EQ(response.bytes, error_page("/scripts/" + std::string(program) + ".exe", c.description, c.number));
      EXPECT_EQ(board_state(), before);
    }
  }
  EXPECT_FALSE(fs::exists(document_root / "chat.htm"));
}

TEST_F(FileBoard, MarkupInEveryFieldArrivesEscaped) {
  post(inst.program("chat"), post_body("<b>\"Bob\"</b>", "x\"><script>alert(1)</script>", "<a href=x>&amp;</a>", "5"));
  EXPECT_EQ(slot(1), slot_bytes("x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;b&gt;&quot;Bob&quot;&lt;/b&gt;",
                                time_in(slot(1)), "<FONT COLOR=#0000ff>&lt;a href=x&gt;&amp;amp;&lt;/a&gt;</FONT>"));
}

TEST_F(FileBoard, JapaneseTextIsStoredInCodePage932) {
  auto response = post(inst.program("chat"), post_body("ｶﾞｯｺｳ太郎", "たろう@example.jp", "こんにちは、ﾊﾟﾝです～", "0"));
  std::string expected = slot_bytes("たろう@example.jp", "ガッコウ太郎", time_in(slot(1)), "こんにちは、パンです～");
  EXPECT_EQ(slot(1), expected);
  EXPECT_EQ(from_sjis(slot(1)).find("ｶ"), std::string::npos);
  EXPECT_EQ(response.bytes, chat_page({expected, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}));
}

TEST_F(FileBoard, BrokenBoardGivesErrorPageBeforeAnythingIsStored) {
  struct broken_case {
    std::string counter_bytes;  // "-" for no counter file, "--" for no data directory
    std::string description;
    int number;
  } cases[] = {
      {"--", "Path not found: chatdata/chat.dat", 76},
      {"-", "File not found: chatdata/chat.dat", 53},
      {"", "Input past end of file: chatdata/chat.dat", 62},
      {"abc\r\n", "Type mismatch: chatdata/chat.dat", 13},
      {" 21\r\n", "Subscript out of range: chatdata/chat.dat", 9},
      {"-1\r\n", "Subscript out of range: chatdata/chat.dat", 9},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    if (c.counter_bytes != "--") fs::create_directory(data);
    if (c.counter_bytes != "--" && c.counter_bytes != "-") write_file(data / "chat.dat", c.counter_bytes);
    for (const char* program : {"chat", "sprokel"}) {
      SCOPED_TRACE(std::string(program) + " " + c.description);
      auto response = post(inst.program(program), post_body("N", "a@b", "hi"), "", root_env);
      EXPECT_EQ(response.bytes, error_page("/scripts/" + std::string(program) + ".exe", c.description, c.number));
      if (c.counter_bytes != "--") {
        EXPECT_FALSE(has_slot(1));
      }
    }
  }
  EXPECT_FALSE(fs::exists(document_root / "chat.htm"));
}

TEST_F(FileBoard, SprokelGetWritesTheStaticPageAndRedirects) {
  auto slots = fill_board(7);
  auto before = board_state();
  auto response = get(inst.program("sprokel"), "", root_env);
  EXPECT_EQ(response.bytes, redirect_page);
  EXPECT_EQ(read_file(document_root / "chat.htm"), static_chat_page(slots));
  EXPECT_EQ(board_state(), before);
}

TEST_F(FileBoard, SprokelPostShowsTheNewMessageFirst) {
  write_file(document_root / "chat.htm", "stale");
  auto response = post(inst.program("sprokel"), post_body("Hanako", "h@example.jp", "やあ", "6"), "", root_env);
  EXPECT_EQ(response.bytes, redirect_page);
  EXPECT_EQ(counter_file(), " 1\r\n");
  std::string expected = slot_bytes("h@example.jp", "Hanako", time_in(slot(1)), "<FONT COLOR=#ff00ff>やあ</FONT>");
  EXPECT_EQ(slot(1), expected);
  std::vector<std::string> slots(20, "");
  slots[0] = expected;
  EXPECT_EQ(read_file(document_root / "chat.htm"), static_chat_page(slots));
  for (const auto& entry : fs::directory_iterator(document_root)) {
    EXPECT_EQ(entry.path().filename(), "chat.htm");  // no temporary file left behind
  }
}

TEST_F(FileBoard, UnchangedStaticPageIsLeftAlone) {
  auto inode = [&] {
    struct stat status {};
    ::stat((document_root / "chat.htm").c_str(), &status);
    return status.st_ino;
  };
  get(inst.program("sprokel"), "", root_env);
  auto first = inode();
  get(inst.program("sprokel"), "", root_env);
  EXPECT_EQ(inode(), first);
  post(inst.program("sprokel"), post_body("N", "a@b", "new"), "", root_env);
  EXPECT_NE(inode(), first);
  EXPECT_NE(from_sjis(read_file(document_root / "chat.htm")).find("new</FONT>"), std::string::npos);
}

TEST_F(FileBoard, StaticPageGoesToTheDocumentRoot) {
  fs::path utf8_root = inst.dir() / "サイト";
  fs::path elsewhere = inst.dir() / "elsewhere";
  fs::create_directory(utf8_root);
  fs::create_directories(elsewhere / "foo");
  struct root_case {
    std::string label;
    environment env;
    fs::path page;
  } cases[] = {
      {"DOCUMENT_ROOT wins", {{"DOCUMENT_ROOT", document_root.string()}, {"PATH_INFO", "/foo"},
                              {"PATH_TRANSLATED", (elsewhere / "foo").string()}}, document_root / "chat.htm"},
      {"DOCUMENT_ROOT in UTF-8", {{"DOCUMENT_ROOT", utf8_root.string() + "/"}}, utf8_root / "chat.htm"},
      {"PATH_TRANSLATED of the root", {{"PATH_INFO", "/"}, {"PATH_TRANSLATED", elsewhere.string() + "/"}},
       elsewhere / "chat.htm"},
      {"PATH_INFO does not move it", {{"PATH_INFO", "/foo"}, {"PATH_TRANSLATED", (elsewhere / "foo").string()}},
       elsewhere / "chat.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(c.page);
    EXPECT_EQ(get(inst.program("sprokel"), "", c.env).bytes, redirect_page);
    EXPECT_EQ(read_file(c.page), static_chat_page(std::vector<std::string>(20, "")));
  }
  EXPECT_FALSE(fs::exists(elsewhere / "foo" / "chat.htm"));
}

TEST_F(FileBoard, SprokelWithoutDocumentRootStoresNothing) {
  struct no_root_case {
    environment env;
    std::string description;
  } cases[] = {
      {{}, "Path not found: no document root is known"},
      {{{"PATH_INFO", "/x"}, {"PATH_TRANSLATED", (document_root / "y").string()}},
       "Path not found: no document root is known"},
      {{{"DOCUMENT_ROOT", (inst.dir() / "missing").string()}}, "Path not found: the document root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto response = post(inst.program("sprokel"), post_body("N", "a@b", "hi"), "", c.env);
    EXPECT_EQ(response.bytes, error_page("/scripts/sprokel.exe", c.description, 76));
    EXPECT_EQ(counter_file(), " 0\r\n");
    EXPECT_FALSE(has_slot(1));
  }
}

TEST_F(FileBoard, ChatAndSprokelShareOneBoard) {
  post(inst.program("chat"), post_body("A", "a@x", "from chat"));
  post(inst.program("sprokel"), post_body("B", "b@x", "from sprokel"), "", root_env);
  EXPECT_EQ(counter_file(), " 2\r\n");
  std::vector<std::string> slots(20, "");
  slots[0] = slot(2);
  slots[1] = slot(1);
  EXPECT_NE(from_sjis(slot(2)).find("from sprokel"), std::string::npos);
  EXPECT_NE(from_sjis(slot(1)).find("from chat"), std::string::npos);
  EXPECT_EQ(read_file(document_root / "chat.htm"), static_chat_page(slots));
  EXPECT_EQ(get(inst.program("chat")).bytes, chat_page(slots));
}

TEST_F(FileBoard, TwentyPostsAtOnceEachGetTheirOwnSlot) {
  std::vector<std::thread> posters;
  std::vector<response> responses(20);
  for (int k = 0; k < 20; ++k) {
    const char* program = k % 2 ? "sprokel" : "chat";
    posters.emplace_back([&, k, program] {
      responses[k] = post(inst.program(program), post_body("P", "p@x", "message " + std::to_string(k)), "", root_env);
    });
  }
  for (auto& poster : posters) poster.join();
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(responses[k].exit_status, 0);
    EXPECT_EQ(responses[k].bytes.find(sjis("内部エラー")), std::string::npos) << responses[k].bytes;
  }
  EXPECT_EQ(counter_file(), " 20\r\n");
  std::set<std::string> messages;
  for (int n = 1; n <= 20; ++n) {
    ASSERT_TRUE(has_slot(n)) << n;
    std::string content = slot(n);
    size_t at = content.find("message ");
    ASSERT_NE(at, std::string::npos) << content;
    size_t end = content.find('<', at);
    messages.insert(content.substr(at, end - at));
  }
  EXPECT_EQ(messages.size(), 20u);
}

// Visits share the page's lock while posts take it alone: whatever the order, the page left is the
// board's newest.
TEST_F(FileBoard, SprokelVisitsAndPostsAtOnceLeaveTheNewestPage) {
  fill_board(5);
  std::vector<std::thread> clients;
  std::vector<response> responses(30);
  for (int k = 0; k < 30; ++k) {
    clients.emplace_back([&, k] {
      responses[k] = k % 3 == 0 ? post(inst.program("sprokel"), post_body("P", "p@x", "message " + std::to_string(k)), "", root_env)
                                : get(inst.program("sprokel"), "", root_env);
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& r : responses) EXPECT_EQ(r.bytes, redirect_page);
  EXPECT_EQ(counter_file(), " 15\r\n");
  EXPECT_EQ(read_file(document_root / "chat.htm"), static_chat_page(in_order(15)));
}

}  // namespace
