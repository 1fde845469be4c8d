// The calendar's dispatch, key patterns, date arithmetic, month page, day editor and save.
#include "calendar_pages.h"

#include <cstdint>

#include "clock.h"
#include "conversions.h"
#include "osmiva.h"
#include "site_constants.h"
#include "text.h"
#include "timezone.h"

namespace {

constexpr int first_year = 1;
constexpr int last_year = 9999;

// Indexed by weekday, Sunday first.
const char* const weekday_cells[7] = {
    "<font color=#ff0000>日</font>", "月", "火", "水", "木", "金", "<font color=#0000ff>土</font>",
};

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int digits_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool shown_year(int year) {
  return year >= first_year && year <= last_year;
}

int64_t first_day(calendar_month month) {
  return days_from_civil(month.year, month.month, 1);
}

int days_in_month(calendar_month month) {
  calendar_month next = month.month == 12 ? calendar_month{month.year + 1, 1} : calendar_month{month.year, month.month + 1};
  return static_cast<int>(first_day(next) - first_day(month));
}

// 0 for Sunday; 1970-01-01 was a Thursday.
int weekday_of_first(calendar_month month) {
  return static_cast<int>(((first_day(month) + 4) % 7 + 7) % 7);
}

std::string day_key(calendar_month month, int day) {
  return zero_padded(month.year, 4) + zero_padded(month.month, 2) + zero_padded(day, 2) + ".dat";
}

// A neighbour outside the years that can be shown links back to the month itself.
std::string neighbour_key(calendar_month month, int step) {
  calendar_month neighbour = carried_month(month.year, month.month + step);
  return month_key(shown_year(neighbour.year) ? neighbour : month);
}

bool needs_replacing(char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\n';
}

// newlines_to_br(escape_visitor_text(note)) in one pass over runs of plain text: the month page's hot path.
std::string note_display_form(std::string_view note) {
  std::string out;
  out.reserve(note.size() + note.size() / 8);
  append_runs(out, note, [](char c) { return !needs_replacing(c); }, [&](size_t pos) {
    if (note[pos] != '\n') return append_visitor_character(out, note, pos);
    out += "<BR>";
    return pos + 1;
  });
  return out;
}

std::string footer_banner(const calendar_storage& storage, std::string_view spacing) {
  return "<P><H6>" + std::string(spacing) + storage.credit + "<A HREF=Mailto:" + site_author_address + ">" +
         site_author_name + "</A>" + "</H6>";
}

}  // namespace

bool is_day_key(std::string_view text) {
  return text.size() == 12 && all_digits(text.substr(0, 8)) && text.substr(8) == ".dat";
}

bool parse_month_key(std::string_view text, calendar_month& month) {
  if (!all_digits(text)) return false;
  calendar_month parsed {};
  if (text.size() == 4) {
    parsed = carried_month(1900 + digits_value(text.substr(0, 2)), digits_value(text.substr(2, 2)));
  } else if (text.size() == 6) {
    int year = digits_value(text.substr(0, 4));
    if (!shown_year(year)) return false;
    parsed = carried_month(year, digits_value(text.substr(4, 2)));
  } else {
    return false;
  }
  if (!shown_year(parsed.year)) return false;
  month = parsed;
  return true;
}

std::string month_key(calendar_month month) {
  if (month.year >= 1900 && month.year <= 1999) {
    return zero_padded(month.year - 1900, 2) + zero_padded(month.month, 2);
  }
  return zero_padded(month.year, 4) + zero_padded(month.month, 2);
}

calendar_month carried_month(int year, int month) {
  int months = year * 12 + (month - 1);
  int carried_year = months >= 0 ? months / 12 : -((11 - months) / 12);
  return {carried_year, months - carried_year * 12 + 1};
}

calendar_month month_of_day_key(std::string_view day_key) {
  calendar_month month = carried_month(digits_value(day_key.substr(0, 4)), digits_value(day_key.substr(4, 2)));
  return shown_year(month.year) ? month : current_month();
}

calendar_month current_month() {
  local_time now = current_local_time();
  return {now.year, now.month};
}

void calendar_main(const calendar_storage& storage) {
  std::string value = get_form_value("date");
  if (is_day_key(value)) {
    send_day_editor(storage, value);
    return;
  }
  value = get_form_value("hidden");
  if (is_day_key(value)) {
    save_day_note(storage, value);
    return;
  }
  calendar_month month {};
  if (!parse_month_key(get_form_value("month"), month)) month = current_month();
  send_month_page(storage, month);
}

namespace {

std::vector<std::string> month_day_keys(calendar_month month) {
  int days = days_in_month(month);
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(days));
  for (int day = 1; day <= days; ++day) keys.push_back(day_key(month, day));
  return keys;
}

void send_month_notes(const calendar_storage& storage, calendar_month month, const std::vector<std::string>& keys,
                      const std::vector<std::string>& notes) {
  if (notes.size() != keys.size()) raise_error(err_internal, "Calendar notes do not match the month's days");
  std::string title = zero_padded(month.year, 4) + "年" + std::to_string(month.month) + "月";
  send_page_head(title);
  send_line("<body link=#000000 vlink=#00FF00>");
  send_line("<CENTER>");
  send_line("<H2><SMALL><A HREF=" + CGI_ScriptName + "?month=" + neighbour_key(month, -1) + ">" + "前月" +
            "</A></SMALL>");
  send_line(title);
  send_line("<SMALL><A HREF=" + CGI_ScriptName + "?month=" + neighbour_key(month, 1) + ">" + "翌月" +
            "</A></SMALL></H2>");
  send_line("</CENTER>");
  send_line("<CENTER>");
  send_line("<table border=2 width=80% bordercolor=#000000>");
  send_line("<colgroup align=center>");
  send_line("<colgroup align=center>");
  send_line("<colgroup align=left>");
  send_line("<th width=10%>日</th>");
  send_line("<th width=10%>曜日</th>");
  send_line("<th width=80%>　　内容</th>");

  int days = static_cast<int>(keys.size());
  int weekday = weekday_of_first(month);
  for (int day = 1; day <= days; ++day) {
    const std::string& key = keys[static_cast<size_t>(day - 1)];
    send_line("<tr>");
    send_line("<td><A HREF=" + CGI_ScriptName + "?date=" + key + ">" + std::to_string(day) + "</A>");
    send_line(std::string("<td>") + weekday_cells[weekday]);
    send_line("<td>");
    send_line("　" + note_display_form(notes[static_cast<size_t>(day - 1)]));
    weekday = (weekday + 1) % 7;
  }
  send_line("</table>");
  send_line("</CENTER>");
  send_line(footer_banner(storage, "　　　　　　　　　　"));
  send_page_foot();
}

}  // namespace

void send_month_page(const calendar_storage& storage, calendar_month month) {
  std::vector<std::string> keys = month_day_keys(month);
  send_month_notes(storage, month, keys, storage.read_month_notes(keys));
}

void send_day_editor(const calendar_storage& storage, const std::string& day_key) {
  std::string text = escape_visitor_text(storage.read_day_note(day_key));
  send_page_head("(" + day_key + ")の書き込み");
  send_line("<H2>(" + day_key.substr(0, 4) + "年" + day_key.substr(4, 2) + "月" + day_key.substr(6, 2) +
            "日)の書き込み</H2>");
  send_line("<form method=POST action=" + CGI_ScriptName + ">");
  send_line("<input type=hidden name=hidden value=" + day_key + "><p><textarea rows=10 name=S1 cols=80>" + text +
            "</textarea></p>");
  send_line("<p><input type=reset value=リセット name=B1> <input type=submit value=送信 name=B2 tabindex=1></p>");
  send_line("</form>");
  send_line(footer_banner(storage, ""));
  send_page_foot();
}

void save_day_note(const calendar_storage& storage, const std::string& day_key) {
  calendar_month month = month_of_day_key(day_key);
  std::vector<std::string> keys = month_day_keys(month);
  send_month_notes(storage, month, keys, storage.store_day_note(day_key, get_form_value("S1"), keys));
}
