// Routines of all four chat boards: the colour table, message lines, post forms, static pages and redirects.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The colours a post may carry, by number; 0, 9 and 10 are empty codes.
inline constexpr int highest_colour_number = 10;
const std::array<std::string_view, highest_colour_number + 1>& colour_table();

// The colour number of a posted "color" value: its leading number rounded halves to even.
// Overflow (6) outside a signed 16-bit number, Subscript out of range (9) above the table.
int16_t colour_number(std::string_view color_value);

// The post a request carries; `complete` when name, address and text are all given.
struct board_post {
  std::string name;
  std::string address;
  std::string text;
  int16_t colour = 0;
  bool complete = false;
};

// Reads the post fields; the colour of a complete post is checked here, before anything is stored.
board_post read_post();

// The text line of a message: the text in a FONT tag of its colour, or bare for 0 and below.
std::string message_text_line(int16_t colour, std::string_view text);

// The heading line of a message. `number_part` goes in front of the mail link (parlen's "NO.0007　　").
std::string message_heading_line(std::string_view address, std::string_view name, std::string_view date_time,
                                 std::string_view number_part = "");

// The lines of the page body above the post form fields, the form opening included; the form posts
// to `script_name`.
std::vector<std::string> board_top_lines(std::string_view script_name);
std::vector<std::string> board_top_lines();

// The post form of the dynamic board page: radio buttons labelled with colour names.
std::vector<std::string> named_colour_form_lines();

// The post form of the static pages: radio buttons followed by squares in their colours.
std::vector<std::string> coloured_square_form_lines();

// The post form of parlen: a text area for messages of several lines, no colour choice.
std::vector<std::string> text_area_form_lines();

// The footer banner line of a board (`version_title` such as "Quorel CHAT Ver 0.9").
std::string board_footer_line(std::string_view version_title);

// A static board page collected in code page 932, every line ended by CR LF.
struct static_page {
  std::string bytes;
};

// Appends one UTF-8 line to the page.
void add_page_line(static_page& page, std::string_view line);

// Appends bytes as they are, followed by CR LF (stored messages, already in code page 932).
void add_page_bytes(static_page& page, std::string_view bytes);

// The head of a static board page and its post form to `script_name`, ready for the messages.
static_page begin_static_board_page(std::string_view title, std::string_view script_name);

// The directory where static board pages go: the document root. Raises when the request names none.
std::string static_page_directory();

// The path of `file_name` in `directory`.
std::string static_page_path(const std::string& directory, std::string_view file_name);

// Whether `file_name` in `directory` already holds the page's bytes; then a temporary a killed
// writer left beside it is removed. The caller holds the page's lock, shared or exclusive.
bool static_page_is_current(const std::string& directory, std::string_view file_name, const static_page& page);

// Writes the page as `file_name` in `directory` under a temporary name and renames it when complete;
// a page already holding these bytes is left alone. The caller holds the page's lock exclusively.
void write_static_page(const std::string& directory, std::string_view file_name, const static_page& page);

// The title of the redirect page of the static boards; the browser replaces the page at once.
inline constexpr std::string_view redirect_page_title = "Quorel SPROKEL Ver 0.9";

// The response that sends the browser on to "/" + `file_name` at once.
void send_redirect_page(std::string_view title, std::string_view file_name);
