// sample: shows everything the gateway captured for a request, as a list or as tables.
#include <array>
#include <string>
#include <utility>

#include "conversions.h"
#include "osmiva.h"

namespace {

// The request variables in the order the page lists them.
std::array<std::pair<const char*, const std::string*>, 21> request_variables() {
  return {{{"CGI_Accept", &CGI_Accept},
           {"CGI_AuthType", &CGI_AuthType},
           {"CGI_ContentLength", &CGI_ContentLength},
           {"CGI_ContentType", &CGI_ContentType},
           {"CGI_Cookie", &CGI_Cookie},
           {"CGI_GatewayInterface", &CGI_GatewayInterface},
           {"CGI_PathInfo", &CGI_PathInfo},
           {"CGI_PathTranslated", &CGI_PathTranslated},
           {"CGI_QueryString", &CGI_QueryString},
           {"CGI_Referer", &CGI_Referer},
           {"CGI_RemoteAddr", &CGI_RemoteAddr},
           {"CGI_RemoteHost", &CGI_RemoteHost},
           {"CGI_RemoteIdent", &CGI_RemoteIdent},
           {"CGI_RemoteUser", &CGI_RemoteUser},
           {"CGI_RequestMethod", &CGI_RequestMethod},
           {"CGI_ScriptName", &CGI_ScriptName},
           {"CGI_ServerName", &CGI_ServerName},
           {"CGI_ServerProtocol", &CGI_ServerProtocol},
           {"CGI_ServerPort", &CGI_ServerPort},
           {"CGI_ServerSoftware", &CGI_ServerSoftware},
           {"CGI_UserAgent", &CGI_UserAgent}}};
}

std::string field_value(int k) {
  return escape_html(get_form_value("field" + std::to_string(k)));
}

void send_list_layout() {
  send_line("<H2>Form Values</H2>");
  for (int k = 1; k <= 5; ++k) {
    send_line("<b>Field" + std::to_string(k) + "</b><Font Color=\"#FF0000\"> " + field_value(k) +
              " </Font> <br>");
  }
  send_line("<hr>");
  send_line("<H2>tPair()</H2>");
  for (size_t i = 0; i < tPair.size(); ++i) {
    send_line(number_text(static_cast<long long>(i)) + ": " + escape_html(tPair[i].name) + "=" +
              escape_html(tPair[i].value) + "<br>");
  }
  send_line("<hr>");
  send_line("<H2>標準環境変数</H2>");
  for (const auto& [name, value] : request_variables()) {
    send_line(std::string(name) + " = " + escape_html(*value) + "<br>");
  }
  send_line("<br>");
  send_page_foot();
}

void send_table_layout() {
  send_line("<Center>");
  send_line("<Table border><tr><th>Name<th>Value");
  for (int k = 1; k <= 5; ++k) {
    send_line("<tr><td>Field" + std::to_string(k) + "<td>" + field_value(k));
  }
  send_line("</Table>");
  send_line("<br><br>");
  send_line("<Table border><tr><th colspan=\"3\">tPair()");
  send_line("<tr><th>index<th>Name<th>Value</th>");
  for (size_t i = 0; i < tPair.size(); ++i) {
    send_line("<tr><td>" + number_text(static_cast<long long>(i)) + "<td>" + escape_html(tPair[i].name) +
              "<td>" + escape_html(tPair[i].value));
  }
  send_line("</table>");
  send_line("<br><br>");
  send_line("<Center>");
  send_line("<Table border><tr><th colspan=\"2\">標準環境変数名");
  send_line("<tr><th>変数名<th>値");
  for (const auto& [name, value] : request_variables()) {
    send_line(std::string("<tr><td>") + name + "<td>" + escape_html(*value));
  }
  send_line("</table>");
  send_line("</Center>");
  send_line("<br>");
  send_page_foot();
}

}  // namespace

void app_main() {
  send_page_head("Osmiva 出力サンプル");
  send_line("<Center><H1>Osmiva 出力サンプル</H1></Center>");
  send_line("<p>フォームから送られてきた情報");
  send_line("<hr>");
  if (!CGI_QueryString.empty()) send_line("<b>Query String:</b> " + escape_html(CGI_QueryString) + "<br>");
  if (CGI_RequestMethod == "POST") send_line("<b>Posted Data:</b> " + escape_html(posted_data) + "<br>");
  send_line("<hr>");
  if (get_form_value("field2") == "ON") {
    send_table_layout();
  } else {
    send_list_layout();
  }
}
