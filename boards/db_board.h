// The database board that parlen and parlemo share: table "CHAT" of "chat.mdb", the post, the stored messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"

#include "board_common.h"
#include "recordstore.h"

// "chat.mdb" next to the program, opened shared: once a request, for the post and the page.
database open_chat_database();

// Adds a complete post to "CHAT": name, address and text escaped, the text in its colour, the time.
// The insert is Update()'s own short transaction; returns the new record's "id".
long long store_post(database& db, const board_post& post);

// A complete post from `program` checked by the posting rules and stored as store_post does, its
// "id" returned; a refused post is not stored and gets the refusal page with a link to `back_url`,
// and 0.
long long store_checked_post(database& db, const board_post& post, std::string_view program,
                             std::string_view back_url);

// The table "CHAT" moving in the order of "id" (its index "PrimaryKey").
recordset open_chat_table(database& db);

// The current record, texts as stored (Null reads as empty), the time as general date-time text.
struct chat_message {
  long long id = 0;
  std::string name;
  std::string address;
  std::string time;
  std::string text;
};
chat_message current_message(const recordset& table);

// The static page "parlen.htm" of the newest twenty messages, its form posting to `script_name`
// (parlemo's); `newest_id`, when given, gets the "id" of the newest record then in the table (0 for none).
static_page table_page(database& db, std::string_view script_name, long long* newest_id = nullptr);

// The lock of "parlen.htm": shared to compare the page with the table, exclusive to write it.
file_lock lock_table_page(lock_mode mode);

// Under the exclusive lock, writes "parlen.htm" (form to `script_name`) from the table as it is
// now, unless it was written after the post `posted_id` (0: none) was stored and is still as it
// was then. Pages are written one at a time, so an older board never replaces a newer page.
void publish_table_page(database& db, const std::string& directory, std::string_view script_name,
                        long long posted_id);

// The "id" of the current record.
long long current_id(const recordset& table);
