// weed: searches the weed table "雑草" of weed.mdb by one of its four name columns and lists the matches.
#include <string_view>

#include "files.h"
#include "osmiva.h"
#include "recordstore.h"
#include "text.h"

namespace {

// The record store parses the criteria itself (a pattern with an apostrophe is refused there);
// an action that names no column gives the empty criteria, which match nothing.
std::string search_criteria(const std::string& action, const std::string& pattern) {
  std::string column;
  if (action == "学名" || action == "和名" || action == "米名") column = action;
  else if (action == "BAYER") column = "bayer";
  else return std::string();
  return column + " LIKE '" + pattern + "'";
}

// The table's own entries are shown as they are stored: they are the site's markup.
std::string field_text(const recordset& weeds, const std::string& field) {
  return weeds.Fields(field).Value.value_or(std::string());
}

void send_weed_row(const recordset& weeds) {
  send_line("<tr>");
  for (const char* field : {"学名", "和名", "米名", "BAYER"}) send_line("<TH>" + field_text(weeds, field));
  std::string page = field_text(weeds, "HTML2");
  send_line("<TH><a href=" + page + ">" + page + "</a>");
}

}  // namespace

void app_main() {
  std::string name = get_form_value("name");
  std::string action = get_form_value("action");
  send_page_head("検索結果です");
  if (is_empty_or_spaces(name)) {
    send_line("雑草名が入力されてません。<br>");
    send_page_foot();
    return;
  }
  send_line("検索結果です<HR>");
  send_line("<TABLE><TR><TH>学名<TH>和名<TH>米名<TH>BAYER<TH>URL");
  database db = OpenDatabase(program_path("weed.mdb"), "weed.mdb");
  recordset weeds = db.OpenRecordset("雑草", recordset_type::dynaset, recordset_option::read_only);
  std::string criteria = search_criteria(action, name);
  weeds.FindFirst(criteria);
  while (!weeds.NoMatch()) {
    send_weed_row(weeds);
    weeds.FindNext(criteria);
  }
  weeds.Close();
  db.Close();
  send_line("</TABLE>");
  send_page_foot();
}
