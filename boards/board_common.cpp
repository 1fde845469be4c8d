// The board routines of all four chat boards: colours, message lines, post forms, static pages and redirects.
#include "board_common.h"

#include <cstdlib>

#include <sys/stat.h>

#include "conversions.h"
#include "files.h"
#include "osmiva.h"
#include "output.h"
#include "site_constants.h"
#include "text.h"

namespace {

constexpr std::array<std::string_view, highest_colour_number + 1> colour_codes = {
    "", "#000000", "#ffff00", "#ff0000", "#00ff00", "#0000ff", "#ff00ff", "#00ffff", "#ffffff", "", ""};

// Labels of colours 1 to 8 on the dynamic form.
constexpr std::array<std::string_view, 9> colour_labels = {"", "黒", "黄", "赤", "緑", "青", "紫", "水", "白"};

constexpr std::string_view name_field_line = "名前： <input name=name maxlength=40 size=40>　";
constexpr std::string_view address_field_line = "メールアドレス：<input name=address maxlength=40 size=40><P><P>";
constexpr std::string_view text_field_line = "発言：<input type=text name=kakikomi size=100><P>";
constexpr std::string_view submit_line = "　　　<input type=submit value=送信 Name = B1 >";

// The raw bytes of an environment variable: a path is used as the system gives it, never re-encoded.
std::string environment_bytes(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

const std::array<std::string_view, highest_colour_number + 1>& colour_table() {
  return colour_codes;
}

int16_t colour_number(std::string_view color_value) {
  int16_t number = round_to_int16(leading_number(color_value));
  if (number > highest_colour_number) raise_error(err_subscript, "Subscript out of range: colour number");
  return number;
}

std::string message_text_line(int16_t colour, std::string_view text) {
  if (colour <= 0) return std::string(text);
  return "<FONT COLOR=" + std::string(colour_codes.at(colour)) + ">" + std::string(text) + "</FONT>";
}

std::string message_heading_line(std::string_view address, std::string_view name, std::string_view date_time,
                                 std::string_view number_part) {
  using namespace std::string_view_literals;
  std::string line;
  for (std::string_view part : {"<HR><SMALL>"sv, number_part, "<A HREF=\"mailto:"sv, address, "\">"sv, name, "</A>　　"sv,
                                date_time, "<P><P></SMALL>"sv}) {
    line += part;
  }
  return line;
}

std::vector<std::string> board_top_lines(std::string_view script_name) {
  return {"<body link=#000000 vlink=#00FF00>", "<center><H2>Quorel CHAT</H2></center><P><HR>",
          "<form ACTION=" + std::string(script_name) + " METHOD=POST>"};
}

std::vector<std::string> board_top_lines() {
  return board_top_lines(CGI_ScriptName);
}

// The three fields, one radio button a colour (the first, checked, after `lead`), the button.
template <typename Label>
std::vector<std::string> colour_form_lines(std::string_view lead, Label label) {
  std::vector<std::string> lines = {std::string(name_field_line), std::string(address_field_line),
                                    std::string(text_field_line)};
  for (int number = 1; number <= 8; ++number) {
    lines.push_back(std::string(number == 1 ? lead : "") + "<input type=radio value=" + std::to_string(number) +
                    (number == 1 ? " checked" : "") + " name=color>" + label(number));
  }
  lines.emplace_back(submit_line);
  return lines;
}

std::vector<std::string> named_colour_form_lines() {
  return colour_form_lines("　", [](int number) { return std::string(colour_labels[number]) + "　"; });
}

std::vector<std::string> coloured_square_form_lines() {
  return colour_form_lines("文字色：", [](int number) {
    return "<FONT COLOR=" + std::string(colour_codes[number]) + ">■　</font>";
  });
}

std::vector<std::string> text_area_form_lines() {
  return {std::string(name_field_line), std::string(address_field_line),
          "発言:（すべての項目が正しく入力されていないと書きこめません）<P>　<textarea rows=10 name=kakikomi cols=66></textarea>",
          "　　　<input type=submit value=発言する Name = B1 >"};
}

std::string board_footer_line(std::string_view version_title) {
  return "<H6>" + std::string(version_title) + " By <A HREF=Mailto:" + site_author_address + ">" +
         site_author_name + "</A></H6>";
}

void add_page_line(static_page& page, std::string_view line) {
  append_cp932(page.bytes, line);
  page.bytes += "\r\n";
}

void add_page_bytes(static_page& page, std::string_view bytes) {
  page.bytes += bytes;
  page.bytes += "\r\n";
}

static_page begin_static_board_page(std::string_view title, std::string_view script_name) {
  static_page page;
  page.bytes.reserve(16384);
  for (const auto& line : page_head_lines(title)) add_page_line(page, line);
  for (const auto& line : board_top_lines(script_name)) add_page_line(page, line);
  for (const auto& line : coloured_square_form_lines()) add_page_line(page, line);
  return page;
}

std::string static_page_directory() {
  std::string document_root = environment_bytes("DOCUMENT_ROOT");
  std::string directory;
  if (!document_root.empty()) {
    directory = document_root;
  } else {
    // PATH_TRANSLATED is the document root followed by PATH_INFO: the visitor's part is cut off again.
    std::string translated = environment_bytes("PATH_TRANSLATED");
    std::string path_info = environment_bytes("PATH_INFO");
    if (translated.empty()) raise_error(err_path_not_found, "Path not found: no document root is known");
    if (!path_info.empty()) {
      if (translated.size() < path_info.size() ||
          translated.compare(translated.size() - path_info.size(), path_info.size(), path_info) != 0) {
        raise_error(err_path_not_found, "Path not found: no document root is known");
      }
      translated.resize(translated.size() - path_info.size());
    }
    directory = translated;
  }
  struct stat status {};
  if (directory.empty() || directory.front() != '/' || ::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    raise_error(err_path_not_found, "Path not found: the document root");
  }
  return without_trailing_slashes(directory);
}

std::string static_page_path(const std::string& directory, std::string_view file_name) {
  std::string path = directory == "/" ? directory : directory + "/";
  path += file_name;
  return path;
}

bool static_page_is_current(const std::string& directory, std::string_view file_name, const static_page& page) {
  std::string path = static_page_path(directory, file_name);
  try {
    if (read_file_if_present(path, std::string(file_name)) != page.bytes) return false;
  } catch (const run_time_error&) {
    return false;  // unreadable: the write reports what is wrong
  }
  // No writer is at work under the caller's lock, so a temporary here is one a killed writer left.
  discard_stale_temporary(temporary_path_for(path));
  return true;
}

void write_static_page(const std::string& directory, std::string_view file_name, const static_page& page) {
  // An unchanged page stays as it is: the rename costs more than the rest of the request, and the
  // page's date stays true for caches.
  if (static_page_is_current(directory, file_name, page)) return;
  std::string path = static_page_path(directory, file_name);
  replace_file_atomically(path, std::string(file_name), page.bytes);
}

void send_redirect_page(std::string_view title, std::string_view file_name) {
  send_line("Status: 200 OK");
  send_line("Content-type: text/html\r\n");
  send_refresh_page_head(title, 0, "/" + std::string(file_name), "<BODY>");
  send_page_foot();
}

board_post read_post() {
  board_post post;
  post.name = get_form_value("name");
  post.address = get_form_value("address");
  post.text = get_form_value("kakikomi");
  post.complete = !post.name.empty() && !post.address.empty() && !post.text.empty();
  if (post.complete) post.colour = colour_number(get_form_value("color"));
  return post;
}
