// The database board that parlen and parlemo share: table "CHAT" of "chat.mdb", the post, the stored messages.
#pragma once

#include <cstdint>
#include <string>

#include "recordstore.h"

// The post a request carries; `complete` when name, address and text are all given.
struct chat_post {
  std::string name;
  std::string address;
  std::string text;
  int16_t colour = 0;
  bool complete = false;
};

// Reads the post fields; the colour of a complete post is checked here, before any record is begun.
chat_post read_chat_post();

// Adds a complete post to "CHAT": name, address and text escaped, the text in its colour, the time.
void store_post(const chat_post& post);

// "chat.mdb" next to the program, opened shared.
database open_chat_database();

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

// The "id" of the current record.
long long current_id(const recordset& table);
