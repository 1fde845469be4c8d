// sample and cookie run as CGI processes: whole responses as bytes, and the gateway's handling of requests.
#include <gtest/gtest.h>

#include "cgi_process.h"

using namespace testing_cgi;

namespace {

const char* variable_names[] = {
    "CGI_Accept",     "CGI_AuthType",      "CGI_ContentLength", "CGI_ContentType",  "CGI_Cookie",
    "CGI_GatewayInterface", "CGI_PathInfo", "CGI_PathTranslated", "CGI_QueryString", "CGI_Referer",
    "CGI_RemoteAddr", "CGI_RemoteHost",    "CGI_RemoteIdent",   "CGI_RemoteUser",   "CGI_RequestMethod",
    "CGI_ScriptName", "CGI_ServerName",    "CGI_ServerProtocol", "CGI_ServerPort",  "CGI_ServerSoftware",
    "CGI_UserAgent"};

const char* environment_names[] = {
    "HTTP_ACCEPT", "AUTH_TYPE", "CONTENT_LENGTH", "CONTENT_TYPE", "HTTP_COOKIE", "GATEWAY_INTERFACE",
    "PATH_INFO", "PATH_TRANSLATED", "QUERY_STRING", "HTTP_REFERER", "REMOTE_ADDR", "REMOTE_HOST",
    "REMOTE_IDENT", "REMOTE_USER", "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PROTOCOL",
    "SERVER_PORT", "SERVER_SOFTWARE", "HTTP_USER_AGENT"};

std::string value_of(const environment& env, const std::string& name) {
  for (const auto& [k, v] : env) {
    if (k == name) return v;
  }
  return "";
}

struct expected_pair {
  std::string name, value;
};

// The list layout of the sample page, built line by line (values already escaped).
std::string sample_list_page(const environment& env, const std::string& posted, const std::vector<std::string>& fields,
                             const std::vector<expected_pair>& pairs) {
  std::string page = "<Center><H1>Osmiva 出力サンプル</H1></Center>\r\n<p>フォームから送られてきた情報\r\n<hr>\r\n";
  std::string query = value_of(env, "QUERY_STRING");
  if (!query.empty()) page += "<b>Query String:</b> " + html_escaped(query) + "<br>\r\n";
  if (value_of(env, "REQUEST_METHOD") == "POST") page += "<b>Posted Data:</b> " + posted + "<br>\r\n";
  page += "<hr>\r\n<H2>Form Values</H2>\r\n";
  for (int k = 1; k <= 5; ++k) {
    page += "<b>Field" + std::to_string(k) + "</b><Font Color=\"#FF0000\"> " + fields[k - 1] + " </Font> <br>\r\n";
  }
  page += "<hr>\r\n<H2>tPair()</H2>\r\n 0: =<br>\r\n";
  for (size_t i = 0; i < pairs.size(); ++i) {
    page += " " + std::to_string(i + 1) + ": " + pairs[i].name + "=" + pairs[i].value + "<br>\r\n";
  }
  page += "<hr>\r\n<H2>標準環境変数</H2>\r\n";
  for (size_t i = 0; i < 21; ++i) {
    page += std::string(variable_names[i]) + " = " + html_escaped(value_of(env, environment_names[i])) + "<br>\r\n";
  }
  page += "<br>\r\n</BODY></HTML>\r\n";
  return page_head("Osmiva 出力サンプル") + sjis(page);
}

class Sample : public ::testing::Test {
 protected:
  installation inst{{"sample", "cookie"}};
};

TEST_F(Sample, GetWithoutQueryShowsOnlyEntryZero) {
  request req;
  req.env = {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/scripts/sample.exe"}, {"CONTENT_LENGTH", "0"}};
  EXPECT_EQ(run(inst.program("sample"), req).bytes, sample_list_page(req.env, "", {"", "", "", "", ""}, {}));
}

TEST_F(Sample, PostBodyPairsComeBeforeQueryPairs) {
  for (output_kind output : {output_kind::pipe, output_kind::regular_file}) {
    request req;
    req.env = {{"REQUEST_METHOD", "POST"},     {"QUERY_STRING", "field2=q&y=2"},
               {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "28"},
               {"SCRIPT_NAME", "/scripts/sample.exe"}, {"HTTP_COOKIE", "a=b"},
               {"HTTP_USER_AGENT", "Test/1.0"}};
    req.body = "field1=%82%A0&field2=b+c&x=1";
    req.output = output;
    std::string expected = sample_list_page(req.env, "field1=%82%A0&amp;field2=b+c&amp;x=1", {"あ", "b c;q", "", "", ""},
                                            {{"field1", "あ"}, {"field2", "b c"}, {"x", "1"}, {"field2", "q"}, {"y", "2"}});
    EXPECT_EQ(run(inst.program("sample"), req).bytes, expected);
  }
}

TEST_F(Sample, TableLayoutOnUpperCaseOnly) {
  std::string table = from_sjis(get(inst.program("sample"), "field2=ON&field1=%3Cb%3E").bytes);
  EXPECT_NE(table.find("<Center>\r\n<Table border><tr><th>Name<th>Value\r\n<tr><td>Field1<td>&lt;b&gt;\r\n"
                       "<tr><td>Field2<td>ON\r\n"),
            std::string::npos);
  EXPECT_NE(table.find("<Table border><tr><th colspan=\"3\">tPair()\r\n<tr><th>index<th>Name<th>Value</th>\r\n"
                       "<tr><td> 0<td><td>\r\n<tr><td> 1<td>field2<td>ON\r\n"),
            std::string::npos);
  EXPECT_NE(table.find("<tr><td>CGI_Cookie<td>\r\n"), std::string::npos);
  EXPECT_TRUE(table.ends_with("<tr><td>CGI_UserAgent<td>\r\n</table>\r\n</Center>\r\n<br>\r\n</BODY></HTML>\r\n"));

  std::string list = from_sjis(get(inst.program("sample"), "field2=on").bytes);
  EXPECT_NE(list.find("<H2>Form Values</H2>"), std::string::npos);
}

TEST_F(Sample, EveryShownValueIsEscaped) {
  std::string page = from_sjis(get(inst.program("sample"), "%3Cx%3E=%22%26%3Cscript%3E",
                                   {{"HTTP_USER_AGENT", "<img src=x>"}, {"HTTP_COOKIE", "c=\"<\""}})
                                   .bytes);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find(" 1: &lt;x&gt;=&quot;&amp;&lt;script&gt;<br>"), std::string::npos);
  EXPECT_NE(page.find("CGI_Cookie = c=&quot;&lt;&quot;<br>"), std::string::npos);
}

TEST_F(Sample, LowerCaseMethodReadsNoBodyButParsesTheQuery) {
  request req;
  req.env = {{"REQUEST_METHOD", "post"}, {"QUERY_STRING", "field1=q"}, {"CONTENT_LENGTH", "5"},
             {"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
  req.body = "x=1&y";
  std::string page = from_sjis(run(inst.program("sample"), req).bytes);
  EXPECT_EQ(page.find("Posted Data"), std::string::npos);
  EXPECT_NE(page.find(" 1: field1=q<br>\r\n<hr>"), std::string::npos);
}

TEST_F(Sample, OtherContentTypesAreReadButNotParsed) {
  request req;
  req.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}, {"CONTENT_TYPE", "text/plain"}};
  req.body = "a=1";
  std::string page = from_sjis(run(inst.program("sample"), req).bytes);
  EXPECT_NE(page.find("<b>Posted Data:</b> a=1<br>"), std::string::npos);
  EXPECT_NE(page.find(" 0: =<br>\r\n<hr>"), std::string::npos);
}

struct bad_request_case {
  const char* content_length;
  std::string body;
  const char* description;
  int number;
};

TEST_F(Sample, BadRequestsGetTheErrorPageAndNothingElse) {
  const bad_request_case cases[] = {
      {"-1", "", "Invalid CONTENT_LENGTH: a negative body length", 5},
      {"1048577", "", "Request body too large: the limit is 1048576 bytes", 5},
      {"99999999999999999999", "", "Request body too large: the limit is 1048576 bytes", 5},
      {"10", "a=1", "Input past end of file: the request body ended after 3 of 10 bytes", 62},
      {"4", "a=%G", "Type mismatch: malformed percent escape in form data", 13},
      {"5", "a=%82", "Type mismatch: a Shift-JIS lead byte without its trail byte in form data", 13},
  };
  for (const auto& c : cases) {
    for (output_kind output : {output_kind::pipe, output_kind::regular_file}) {
      request req;
      req.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", c.content_length},
                 {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"SCRIPT_NAME", "/scripts/sample.exe"}};
      req.body = c.body;
      req.output = output;
      EXPECT_EQ(run(inst.program("sample"), req).bytes, error_page("/scripts/sample.exe", c.description, c.number))
          << c.content_length << " " << c.body;
    }
  }
}

TEST_F(Sample, ContentLengthIsTheLeadingNumber) {
  request req;
  req.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12abc"},
             {"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
  req.body = "field1=abcde and more that is never read";
  std::string page = from_sjis(run(inst.program("sample"), req).bytes);
  EXPECT_NE(page.find("<b>Posted Data:</b> field1=abcde<br>"), std::string::npos);
  EXPECT_NE(page.find(" 1: field1=abcde<br>"), std::string::npos);

  req.env[1].second = "";
  page = from_sjis(run(inst.program("sample"), req).bytes);
  EXPECT_NE(page.find("<b>Posted Data:</b> <br>"), std::string::npos);
}

TEST_F(Sample, LargeBodiesWithinTheLimitDecodeWhole) {
  std::string value;
  while (value.size() < 1000000) value += "%93%FA%8BL";  // 日記
  std::string body = "field1=" + value;
  std::string page = from_sjis(post(inst.program("sample"), body).bytes);
  std::string decoded;
  for (size_t i = 0; i < value.size() / 10; ++i) decoded += "日記";
  EXPECT_NE(page.find("Field1</b><Font Color=\"#FF0000\"> " + decoded + " </Font>"), std::string::npos);
}

TEST(Cookie, SameResponseForEveryRequest) {
  installation inst({"cookie"});
  const std::string expected = sjis(
      "Set-Cookie:test=test; expires=Fri, 31-Dec-2049 23:59:59 GMT; path=/scripts/ \r\n"
      "Content-type: text/html\r\n\r\n"
      "<HTML><HEAD>\r\n<TITLE>COOKIE TEST</TITLE>\r\n"
      "<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>\r\n"
      "<META HTTP-EQuiv=Refresh Content=\"5; URL=/scripts/calendar.exe\">\r\n"
      "</HEAD>\r\n<BODY bgcolor=#DDFFDD>\r\nCookieを送りましたよ。\r\n</BODY></HTML>\r\n");
  EXPECT_EQ(get(inst.program("cookie")).bytes, expected);
  EXPECT_EQ(get(inst.program("cookie"), "a=1", {{"HTTP_COOKIE", "test=test"}}).bytes, expected);
  EXPECT_EQ(post(inst.program("cookie"), "x=%41").bytes, expected);
}

}  // namespace
