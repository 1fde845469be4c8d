// The calendar pages the tests expect, byte for byte, for either calendar program.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cgi_process.h"
#include "site_constants.h"

// One line as the programs send it: code page 932 and CR LF.
inline std::string line(std::string_view utf8) {
  return testing_cgi::sjis(std::string(utf8) + "\r\n");
}

inline std::string two_digits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

inline std::string save_body(const std::string& key, const std::string& note) {
  return "hidden=" + key + "&S1=" + testing_cgi::form_encode(note) + "&B2=" + testing_cgi::form_encode("送信");
}

// The pages of one calendar program: its script name and the credit of its footers.
struct expected_calendar_pages {
  std::string script;
  std::string credit;

  std::string footer(std::string_view spacing) const {
    return line("<P><H6>" + std::string(spacing) + credit + "<A HREF=Mailto:" + site_author_address + ">" +
                site_author_name + "</A></H6>") +
           line("</BODY></HTML>");
  }

  // The month page; `first_weekday` 0 is Sunday, `shown` holds content cells by day of month.
  std::string month_page(const std::string& title, const std::string& prev, const std::string& next,
                         const std::string& yyyymm, int days, int first_weekday,
                         const std::map<int, std::string>& shown = {}) const {
    static const char* const cells[7] = {"<font color=#ff0000>日</font>", "月", "火", "水", "木", "金",
                                         "<font color=#0000ff>土</font>"};
    std::string page = testing_cgi::page_head(title);
    page += line("<body link=#000000 vlink=#00FF00>");
    page += line("<CENTER>");
    page += line("<H2><SMALL><A HREF=" + script + "?month=" + prev + ">前月</A></SMALL>");
    page += line(title);
    page += line("<SMALL><A HREF=" + script + "?month=" + next + ">翌月</A></SMALL></H2>");
    page += line("</CENTER>");
    page += line("<CENTER>");
    page += line("<table border=2 width=80% bordercolor=#000000>");
    page += line("<colgroup align=center>");
    page += line("<colgroup align=center>");
    page += line("<colgroup align=left>");
    page += line("<th width=10%>日</th>");
    page += line("<th width=10%>曜日</th>");
    page += line("<th width=80%>　　内容</th>");
    for (int day = 1; day <= days; ++day) {
      auto found = shown.find(day);
      page += line("<tr>");
      page += line("<td><A HREF=" + script + "?date=" + yyyymm + two_digits(day) + ".dat>" + std::to_string(day) +
                   "</A>");
      page += line(std::string("<td>") + cells[(first_weekday + day - 1) % 7]);
      page += line("<td>");
      page += line("　" + (found == shown.end() ? std::string() : found->second));
    }
    page += line("</table>");
    page += line("</CENTER>");
    page += footer("　　　　　　　　　　");
    return page;
  }

  std::string may_1997(const std::map<int, std::string>& shown = {}) const {
    return month_page("1997年5月", "9704", "9706", "199705", 31, 4, shown);
  }

  // The editor page; `text` is the text area's content as sent.
  std::string editor_page(const std::string& key, const std::string& heading, const std::string& text) const {
    return testing_cgi::page_head("(" + key + ")の書き込み") + line("<H2>(" + heading + ")の書き込み</H2>") +
           line("<form method=POST action=" + script + ">") +
           line("<input type=hidden name=hidden value=" + key + "><p><textarea rows=10 name=S1 cols=80>" + text +
                "</textarea></p>") +
           line("<p><input type=reset value=リセット name=B1> <input type=submit value=送信 name=B2 tabindex=1></p>") +
           line("</form>") + footer("");
  }
};
