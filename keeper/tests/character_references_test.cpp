// References to characters that Shift-JIS cannot hold, posted through every board and a diary note: kept as references, all else escaped.
#include <gtest/gtest.h>

#include <string>

#include "site_fixture.h"

using namespace testing_cgi;
using namespace keeper_site;

namespace {

// What a browser sends for characters that its Shift-JIS form cannot carry, and references that are
// no such character: one CP932 holds (あ), a control character, a malformed one, one out of range,
// one without its semicolon, a surrogate; then plain markup.
const std::string sent = "&#128512;&#x1F600;&#x1f600;&#12354;&#0;&#x;&#99999999;&#128512 &#xD800;&#x85;<b>";
const std::string kept = "&#128512;&#x1F600;&#x1f600;&amp;#12354;&amp;#0;&amp;#x;&amp;#99999999;&amp;#128512 "
                         "&amp;#xD800;&amp;#x85;&lt;b&gt;";

std::string board_body(const std::string& text) {
  std::string encoded = form_encode(text);
  return "name=" + encoded + "&address=" + encoded + "&kakikomi=" + encoded + "&color=1&B1=" + form_encode("送信");
}

class CharacterReferences : public Site {};

TEST_F(CharacterReferences, FileBoardsKeepThemInTheSlot) {
  for (std::string program : {"chat", "sprokel"}) {
    SCOPED_TRACE(program);
    post(program, board_body(sent));
    std::string slot_name = program == "chat" ? "00000001.dat" : "00000002.dat";
    EXPECT_EQ(without_times(read_file(scripts / "chatdata" / slot_name)),
              sjis("<HR><SMALL><A HREF=\"mailto:" + kept + "\">" + kept + "</A>　　TIME<P><P></SMALL>\r\n"
                   "<FONT COLOR=#000000>" + kept + "</FONT>\r\n"));
  }
  EXPECT_NE(read_file(document_root / "chat.htm").find("<FONT COLOR=#000000>" + kept + "</FONT>"), std::string::npos);
}

TEST_F(CharacterReferences, DatabaseBoardsKeepThemInTheRecord) {
  for (std::string program : {"parlen", "parlemo"}) {
    SCOPED_TRACE(program);
    post(program, board_body(sent));
    auto rows = sql(scripts / "chat.mdb", "SELECT Name, address, kakikomi FROM CHAT ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(rows, (store_rows::rows{{kept, kept, "<FONT COLOR=#000000>" + kept + "</FONT>"}}));
  }
  // parlen shows the stored text with its angle brackets escaped: the references stay.
  std::string page = get(inst.program("parlen"), "", from("192.0.2.1")).bytes;
  EXPECT_NE(page.find("&lt;FONT COLOR=#000000&gt;" + kept + "&lt;/FONT&gt;"), std::string::npos);
}

TEST_F(CharacterReferences, DiaryNoteIsStoredAsSentAndShownWithThem) {
  environment utc = {{"TZ", "UTC"}};
  testing_cgi::post(inst.program("calendar"),
                    "hidden=19970501.dat&S1=" + form_encode(sent + "\r\nline 2") + "&B2=" + form_encode("送信"), "", utc);
  EXPECT_EQ(read_file(scripts / "caldata" / "19970501.dat"), sjis(sent + "\r\nline 2"));
  std::string month = get(inst.program("calendar"), "month=9705", utc).bytes;
  EXPECT_NE(month.find(kept + "\r<BR>line 2"), std::string::npos) << from_sjis(month);
  std::string editor = get(inst.program("calendar"), "date=19970501.dat", utc).bytes;
  EXPECT_NE(editor.find(kept + "\r\nline 2</textarea>"), std::string::npos) << from_sjis(editor);
}

}  // namespace
