// keeper: the owner's page of the boards: newest posts with their addresses, removals, feedback, refusals, posting rules.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_common.h"
#include "clock.h"
#include "conversions.h"
#include "db_board.h"
#include "file_board.h"
#include "files.h"
#include "osmiva.h"
#include "posting_record.h"
#include "posting_rules.h"
#include "store_handle.h"
#include "text.h"

namespace {

constexpr int table_posts_a_page = 20;
constexpr int entries_a_page = 50;

// ---- Page frame

void send_keeper_head(std::string_view status = "200 OK", bool with_links = true) {
  send_line("Status: " + std::string(status));
  send_line("Cache-Control: no-store");
  send_line("Content-type: text/html\r\n");
  send_line("<HTML><HEAD><TITLE>管理画面</TITLE>");
  send_line("<META HTTP-EQuiv=Content-Type Content=text/html; x-sjis>");
  send_line("<META NAME=viewport CONTENT=\"width=device-width, initial-scale=1\">");
  send_line("</HEAD>");
  send_line("<BODY>");
  send_line("<H3>管理画面</H3>");
  if (!with_links) return;
  send_line("<A HREF=\"" + CGI_ScriptName + "\">投稿</A> | <A HREF=\"" + CGI_ScriptName +
            "?view=feedback\">感想</A> | <A HREF=\"" + CGI_ScriptName + "?view=refusals\">拒否した投稿</A> | <A HREF=\"" +
            CGI_ScriptName + "?view=rules\">投稿ルール</A><HR>");
}

// The path of a program next to this one, as the server names it ("/scripts/sprokel.exe").
std::string sibling_script(std::string_view program) {
  size_t slash = CGI_ScriptName.rfind('/');
  std::string folder = slash == std::string::npos ? std::string("/scripts/") : CGI_ScriptName.substr(0, slash + 1);
  return folder + std::string(program) + ".exe";
}

std::string time_text(long long utc) {
  return general_date_time_text(local_time_at(utc));
}

// A record number or page position given in the form: its leading number when that is a positive whole
// number a record can have, else 0.
long long positive_number(std::string_view text) {
  double value = leading_number(text);
  return value >= 1 && value < 9e18 ? static_cast<long long>(value) : 0;
}

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A change comes from this page only: a browser's Origin (or Referer) names this host.
bool sent_from_this_site() {
  std::string host = environment_text("HTTP_HOST");
  std::string origin = environment_text("HTTP_ORIGIN");
  std::string from = !origin.empty() ? origin : CGI_Referer;
  if (host.empty() || from.empty()) return false;
  for (std::string scheme : {"http://", "https://"}) {
    std::string site = scheme + host;
    if (from == site || from.starts_with(site + "/")) return true;
  }
  return false;
}

// ---- The ring

uint64_t fingerprint(std::string_view bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

std::string slot_choice(int16_t slot, std::string_view bytes) {
  return std::to_string(slot) + "-" + std::to_string(fingerprint(bytes));
}

std::string between(std::string_view text, std::string_view start, std::string_view end, size_t& pos) {
  size_t from = text.find(start, pos);
  if (from == std::string_view::npos) return {};
  from += start.size();
  size_t to = text.find(end, from);
  if (to == std::string_view::npos) return {};
  pos = to + end.size();
  return std::string(text.substr(from, to - from));
}

// Stored HTML shown as text: tags a stored post may hold are shown, never followed.
std::string shown_stored(std::string_view html) {
  return escape_angle_brackets(html);
}

std::string without_colour(std::string line) {
  if (line.starts_with("<FONT COLOR=") && line.ends_with("</FONT>")) {
    size_t open_end = line.find('>');
    line = line.substr(open_end + 1, line.size() - open_end - 1 - 7);
  }
  return line;
}

void send_post_block(const std::string& choice_name, const std::string& choice, const std::string& label,
                     const std::string& time, const std::string& name, const std::string& mail,
                     const std::string& text, const std::string& address) {
  send_line("<P><label><input type=checkbox name=" + choice_name + " value=" + choice + "> " + label + "</label>　" +
            time + "<BR>");
  send_line("名前: " + name + "　メール: " + mail + "<BR>");
  send_line("投稿元: " + (address.empty() ? std::string("不明") : escape_html(address)) + "<BR>");
  send_line(text + "</P><HR>");
}

void send_ring_posts(const std::map<long long, std::string>& addresses) {
  send_line("<H4>チャット（chat・sprokel）</H4>");
  file_lock lock = lock_board(lock_mode::shared);
  int16_t counter = read_board_counter();
  bool any = false;
  for (int16_t slot : slot_order(counter)) {
    std::string bytes = read_slot(slot);
    if (bytes.empty()) continue;
    any = true;
    std::string text = cp932_to_utf8(bytes);
    size_t pos = 0;
    std::string mail = between(text, "mailto:", ">", pos);
    if (mail.starts_with('"')) mail.erase(0, 1);
    if (mail.ends_with('"')) mail.pop_back();
    std::string name = between(text, "", "</A>", pos);
    std::string time = between(text, "　　", "<P><P></SMALL>", pos);
    size_t line_end = text.find("\r\n");
    std::string body = line_end == std::string::npos ? text : text.substr(line_end + 2);
    while (body.ends_with("\r\n")) body.resize(body.size() - 2);
    auto address = addresses.find(slot);
    send_post_block("slot", slot_choice(slot, bytes), "枠" + std::to_string(slot), shown_stored(time),
                    shown_stored(name), shown_stored(mail), newlines_to_br(shown_stored(without_colour(body))),
                    address == addresses.end() ? std::string() : address->second);
  }
  if (!any) send_line("<P>投稿はありません。</P>");
}

// ---- The table

std::shared_ptr<store_connection> open_chat_connection(int flags) {
  database checked = open_chat_database();  // a missing file is the board's own error
  checked.Close();
  return open_connection(program_path("chat.mdb"), "chat.mdb", flags);
}

std::string stored_time_text(const std::string& stored) {
  local_time t{};
  return parse_stored_date_time(stored, t) ? general_date_time_text(t) : stored;
}

void send_table_posts(const std::map<long long, std::string>& addresses) {
  send_line("<H4>掲示板（parlen・parlemo）</H4>");
  long long before = positive_number(get_form_value("before"));
  auto conn = open_chat_connection(SQLITE_OPEN_READONLY);
  statement s = prepare(*conn,
                        "SELECT id, Name, address, kakikomi, Time FROM CHAT WHERE ?1 <= 0 OR id < ?1 "
                        "ORDER BY id DESC LIMIT ?2",
                        "read CHAT");
  bind_int64(*conn, s.stmt, 1, before);
  bind_int64(*conn, s.stmt, 2, table_posts_a_page + 1);
  int shown = 0;
  long long last_id = 0;
  bool more = false;
  each_row(*conn, s.stmt, "read CHAT", [&] {
    if (shown == table_posts_a_page) {
      more = true;
      return;
    }
    long long id = sqlite3_column_int64(s.stmt, 0);
    auto address = addresses.find(id);
    send_post_block("id", std::to_string(id), "NO." + zero_padded(id, 4), shown_stored(stored_time_text(column_text(s.stmt, 4))),
                    shown_stored(column_text(s.stmt, 1)), shown_stored(column_text(s.stmt, 2)),
                    newlines_to_br(shown_stored(without_colour(column_text(s.stmt, 3)))),
                    address == addresses.end() ? std::string() : address->second);
    ++shown;
    last_id = id;
  });
  if (shown == 0) send_line("<P>投稿はありません。</P>");
  if (more) {
    send_line("<P><A HREF=\"" + CGI_ScriptName + "?before=" + std::to_string(last_id) + "\">もっと古い投稿</A></P>");
  }
}

std::map<long long, std::string> addresses_of(store_connection& record, std::string_view board) {
  std::map<long long, std::string> addresses;
  for (const auto& entry : poster_entries(record, board)) addresses[entry.ref] = entry.address;
  return addresses;
}

void send_posts_view(const std::string& message) {
  send_keeper_head();
  if (!message.empty()) send_line("<P><B>" + message + "</B></P>");
  auto record = open_posting_record();
  send_line("<form method=POST action=" + CGI_ScriptName + ">");
  send_line("<input type=hidden name=do value=remove>");
  send_ring_posts(addresses_of(*record, ring_board));
  send_table_posts(addresses_of(*record, table_board));
  send_line("<P><input type=submit value=選んだ投稿を削除する></P>");
  send_line("</form>");
  send_page_foot();
}

// ---- Removals

std::vector<std::string> form_values(std::string_view name) {
  std::vector<std::string> values;
  for (size_t i = 1; i < tPair.size(); ++i) {
    if (equal_ignoring_ascii_case(tPair[i].name, name)) values.push_back(tPair[i].value);
  }
  return values;
}

// Empties the chosen slots that still hold what the owner saw, and writes chat.htm again.
int remove_ring_posts(store_connection& record, const std::string& directory) {
  std::vector<int16_t> slots;
  file_lock lock = lock_board();
  int16_t counter = read_board_counter();
  for (const auto& choice : form_values("slot")) {
    size_t dash = choice.find('-');
    double slot = leading_number(choice);
    if (dash == std::string::npos || !(slot >= 1 && slot <= slot_count)) continue;
    int16_t number = static_cast<int16_t>(slot);
    std::string bytes = read_slot(number);
    if (bytes.empty() || slot_choice(number, bytes) != choice) continue;  // written again since
    slots.push_back(number);
  }
  if (slots.empty()) return 0;
  clear_slots(slots);
  for (int16_t slot : slots) remove_poster(record, ring_board, slot);
  write_static_page(directory, "chat.htm", ring_page(counter, sibling_script("sprokel")));
  return static_cast<int>(slots.size());
}

// Deletes the chosen records of CHAT in one transaction, and writes parlen.htm again.
int remove_table_posts(store_connection& record, const std::string& directory) {
  std::vector<long long> ids;
  for (const auto& value : form_values("id")) {
    long long id = positive_number(value);
    if (id > 0) ids.push_back(id);
  }
  if (ids.empty()) return 0;
  int removed = 0;
  {
    auto chat = open_chat_connection(SQLITE_OPEN_READWRITE);
    exec(*chat, "BEGIN IMMEDIATE", "lock chat.mdb");
    statement s = prepare(*chat, "DELETE FROM CHAT WHERE id = ?1", "remove from CHAT");
    for (long long id : ids) {
      sqlite3_reset(s.stmt);
      bind_int64(*chat, s.stmt, 1, id);
      each_row(*chat, s.stmt, "remove from CHAT", [] {});
      removed += sqlite3_changes(chat->db);
      remove_poster(record, table_board, id);
    }
    exec(*chat, "COMMIT", "remove from CHAT");
  }
  database db = open_chat_database();
  publish_table_page(db, directory, sibling_script("parlemo"), 0);
  db.Close();
  return removed;
}

void remove_posts() {
  std::string directory = static_page_directory();  // known before anything changes
  auto record = open_posting_record();
  // Taken first, as the posting programs take it, so that the removal and a post wait on one another.
  exec(*record, "BEGIN IMMEDIATE", "lock posting.db");
  int removed = remove_ring_posts(*record, directory);
  removed += remove_table_posts(*record, directory);
  exec(*record, "COMMIT", "remove posters");
  send_posts_view(removed == 0 ? "削除した投稿はありません。" : std::to_string(removed) + "件の投稿を削除しました。");
}

// ---- Feedback

struct feedback_entry {
  std::string time;
  std::string name;
  std::string address;
  std::string text;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `text` at `pos` is ",YYYY/MM/DD HH:MM:SS\r\n", the end of a kansou.txt record.
bool record_end_at(std::string_view text, size_t pos) {
  std::string_view shape = ",0000/00/00 00:00:00\r\n";
  if (pos + shape.size() > text.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[pos + i];
    if (shape[i] == '0' ? !is_digit(c) : c != shape[i]) return false;
  }
  return true;
}

// The records of kansou.txt: name,address,comments,date-time CR LF, the comments may hold line breaks.
std::vector<feedback_entry> kansou_entries() {
  std::string text = cp932_to_utf8(read_file_if_present(program_path("kansou.txt"), "kansou.txt").value_or(""));
  std::vector<feedback_entry> entries;
  size_t start = 0;
  for (size_t pos = text.find(',', start); pos != std::string::npos; pos = text.find(',', pos + 1)) {
    if (!record_end_at(text, pos)) continue;
    std::string record = text.substr(start, pos - start);
    feedback_entry entry;
    entry.time = text.substr(pos + 1, 19);
    size_t first = record.find(',');
    size_t second = first == std::string::npos ? first : record.find(',', first + 1);
    if (second == std::string::npos) {
      entry.text = record;
    } else {
      entry.name = record.substr(0, first);
      entry.address = record.substr(first + 1, second - first - 1);
      entry.text = record.substr(second + 1);
    }
    entries.push_back(entry);
    start = pos + 22;
    pos = start - 1;
  }
  return {entries.rbegin(), entries.rend()};
}

std::vector<feedback_entry> opinex_entries(int offset) {
  std::vector<feedback_entry> entries;
  if (!read_file_if_present(program_path("kansou.mdb"), "kansou.mdb")) return entries;
  auto conn = open_connection(program_path("kansou.mdb"), "kansou.mdb", SQLITE_OPEN_READONLY);
  statement s = prepare(*conn, "SELECT Name, Address, kansou, Time FROM KANSOU ORDER BY rowid DESC LIMIT ?1 OFFSET ?2",
                        "read KANSOU");
  bind_int64(*conn, s.stmt, 1, entries_a_page);
  bind_int64(*conn, s.stmt, 2, offset);
  each_row(*conn, s.stmt, "read KANSOU", [&] {
    entries.push_back({stored_time_text(column_text(s.stmt, 3)), column_text(s.stmt, 0), column_text(s.stmt, 1),
                       column_text(s.stmt, 2)});
  });
  return entries;
}

void send_feedback_entries(const std::vector<feedback_entry>& entries) {
  if (entries.empty()) send_line("<P>ありません。</P>");
  for (const auto& entry : entries) {
    send_line("<P>" + escape_visitor_text(entry.time) + "<BR>");
    send_line("名前: " + escape_visitor_text(entry.name) + "　メール: " + escape_visitor_text(entry.address) + "<BR>");
    send_line(newlines_to_br(escape_visitor_text(entry.text)) + "</P><HR>");
  }
}

int page_offset() {
  double from = leading_number(get_form_value("from"));
  return from >= 0 && from < 1e9 ? static_cast<int>(from) : 0;
}

void send_more_link(std::string_view view, int offset, bool more) {
  if (!more) return;
  send_line("<P><A HREF=\"" + CGI_ScriptName + "?view=" + std::string(view) + "&from=" +
            std::to_string(offset + entries_a_page) + "\">もっと古いもの</A></P>");
}

void send_feedback_view() {
  send_keeper_head();
  int offset = page_offset();
  std::vector<feedback_entry> kansou = kansou_entries();
  std::vector<feedback_entry> page(kansou.begin() + std::min<size_t>(offset, kansou.size()),
                                   kansou.begin() + std::min<size_t>(offset + entries_a_page, kansou.size()));
  send_line("<H4>感想（kansou）</H4>");
  send_feedback_entries(page);
  std::vector<feedback_entry> opinex = opinex_entries(offset);
  send_line("<H4>感想（opinex）</H4>");
  send_feedback_entries(opinex);
  send_more_link("feedback", offset, kansou.size() > static_cast<size_t>(offset + entries_a_page) ||
                                         opinex.size() == static_cast<size_t>(entries_a_page));
  send_page_foot();
}

// ---- Refusals

void send_refusals_view() {
  send_keeper_head();
  int offset = page_offset();
  auto record = open_posting_record();
  std::vector<refusal_entry> entries = newest_refusals(*record, entries_a_page, offset);
  send_line("<H4>拒否した投稿</H4>");
  if (entries.empty()) send_line("<P>ありません。</P>");
  for (const auto& entry : entries) {
    send_line("<P>" + time_text(entry.time) + "　" + escape_html(entry.program) + "　" + escape_html(entry.address) + "<BR>");
    send_line("理由: " + escape_html(entry.reason) + "<BR>");
    send_line("名前: " + escape_visitor_text(entry.name) + "　メール: " + escape_visitor_text(entry.mail) + "<BR>");
    send_line(newlines_to_br(escape_visitor_text(entry.text)) + "</P><HR>");
  }
  send_more_link("refusals", offset, entries.size() == static_cast<size_t>(entries_a_page));
  send_page_foot();
}

// ---- Rules

void send_rules_view(const std::string& message) {
  send_keeper_head();
  if (!message.empty()) send_line("<P><B>" + message + "</B></P>");
  std::string path = posting_rules_path();
  struct stat status {};
  bool present = ::stat(path.c_str(), &status) == 0;
  std::string text = present ? read_file_bytes(path, "posting-rules") : std::string();
  send_line("<H4>投稿ルール</H4>");
  if (!present) send_line("<P>ルールのファイルがありません。どの投稿も受け付けます。</P>");
  posting_rules rules = parse_posting_rules(text);
  for (const auto& line : rules.faulty_lines) send_line("<P>分からない行: " + escape_html(line) + "</P>");
  send_line("<P>一行に一つ: refuse-word 言葉、refuse-address 203.0.113.0/24、least-seconds-between-posts 30、"
            "most-posts-per-hour 20、most-links 3、longest-name 40、longest-address 40、longest-text 2000。"
            "#で始まる行は注釈です。</P>");
  send_line("<form method=POST action=" + CGI_ScriptName + ">");
  send_line("<input type=hidden name=do value=rules>");
  send_line("<textarea name=rules rows=16 cols=40 style=\"width:100%\">" + escape_html(text) + "</textarea>");
  send_line("<P><input type=submit value=保存する></P>");
  send_line("</form>");
  send_page_foot();
}

// The rules file is rewritten in place (its folder is the owner's), under its own lock, in one write.
void save_rules() {
  std::string text;
  for (char c : get_form_value("rules")) {
    if (c != '\r') text += c;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::string path = posting_rules_path();
  locked_file opened = open_locked_for_writing(path, "posting-rules", O_RDWR);
  write_all(opened.file.fd, text, path, "posting-rules");
  if (::ftruncate(opened.file.fd, static_cast<off_t>(text.size())) != 0 || ::fsync(opened.file.fd) != 0) {
    raise_error(err_path_file_access, "Path/File access error: posting-rules");
  }
  send_rules_view("保存しました。");
}

// ---- Without the editor password

void send_refused_page() {
  send_keeper_head("403 Forbidden", false);
  send_line("<P>管理画面には編集者のパスワードが必要です。</P>");
  send_line("<P>サーバーで <CODE>scripts/serve --editor 名前 --dir サイトのフォルダ</CODE> を実行してパスワードを設定し、"
            "サーバーを起動し直してください。</P>");
  send_page_foot();
}

}  // namespace

void app_main() {
  // The server asks for the password; a request that reached us without it is refused all the same.
  if (CGI_RemoteUser.empty()) return send_refused_page();
  std::string action = CGI_RequestMethod == "POST" ? get_form_value("do") : std::string();
  if (!action.empty() && !sent_from_this_site()) {
    send_keeper_head("403 Forbidden", false);
    send_line("<P>変更はこの管理画面からだけ受け付けます。</P>");
    send_page_foot();
    return;
  }
  if (action == "remove") return remove_posts();
  if (action == "rules") return save_rules();
  std::string view = get_form_value("view");
  if (view == "feedback") return send_feedback_view();
  if (view == "refusals") return send_refusals_view();
  if (view == "rules") return send_rules_view("");
  send_posts_view("");
}
