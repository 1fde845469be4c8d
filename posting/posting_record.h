// Who posted what and when, and what the rules refused: the file "posting.db" beside the programs, and the refusal page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "posting_rules.h"

struct store_connection;

// The boards the rules count posts on: the ring of chat and sprokel, the table of parlen and parlemo,
// and the two feedback forms.
inline constexpr std::string_view ring_board = "ring";
inline constexpr std::string_view table_board = "table";
inline constexpr std::string_view kansou_board = "kansou";
inline constexpr std::string_view opinex_board = "opinex";

// The refusals kept: older ones are dropped.
inline constexpr int kept_refusals = 1000;

// "posting.db" next to the programs, its tables made when missing.
std::shared_ptr<store_connection> open_posting_record();

// A post on its way in. Without a rules file it does nothing; else it checks every rule, holding the
// record's write lock from the check to `stored`, so that two posts at once are counted one after the
// other. A refused post is recorded at once, and the request stores nothing.
class posting_check {
 public:
  posting_check(std::string_view board, std::string_view program, const visitor_post& post);
  ~posting_check();
  posting_check(const posting_check&) = delete;
  posting_check& operator=(const posting_check&) = delete;

  bool refused() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }
  // Whether stored() keeps the post's address and time: only while there is a rules file.
  bool records_posts() const { return open_; }
  // The post is stored as `ref` (a slot, a record's id; 0 for none): its address and time are kept.
  void stored(long long ref);

 private:
  std::shared_ptr<store_connection> conn_;
  std::string board_;
  bool open_ = false;
  std::string reason_;
};

// The short page of a refused post: why, and a link back to `back_url`.
void send_refusal_page(std::string_view reason, std::string_view back_url);

// ---- For the owner's page. The caller holds the record's write transaction where it changes it.

struct poster_entry {
  long long ref = 0;
  std::string address;
  long long time = 0;
};
// The posts of `board` still shown, with the address each came from.
std::vector<poster_entry> poster_entries(store_connection& conn, std::string_view board);

// Removes the address record of the post `ref` of `board` (the post is removed).
void remove_poster(store_connection& conn, std::string_view board, long long ref);

struct refusal_entry {
  long long time = 0;
  std::string program;
  std::string address;
  std::string reason;
  std::string name;
  std::string mail;
  std::string text;
};
// The refusals newest first, at most `limit` from `offset` on.
std::vector<refusal_entry> newest_refusals(store_connection& conn, int limit, int offset);
