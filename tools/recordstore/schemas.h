// The five schemas of the site's database files, and new files made with them.
#pragma once

#include <optional>
#include <string>

// The five database files the programs use.
enum class known_schema { calendar, chat, log, kansou, weed };
inline constexpr known_schema all_known_schemas[] = {known_schema::calendar, known_schema::chat,
                                                      known_schema::log, known_schema::kansou,
                                                      known_schema::weed};

// "calendar.mdb", "chat.mdb", "log.mdb", "kansou.mdb", "weed.mdb".
std::string schema_file_name(known_schema schema);

// The CREATE TABLE / CREATE INDEX statements of the schema.
std::string schema_sql(known_schema schema);

// A name beside `path` that no other process picks: path + tag + "PID-RANDOM". A new file is
// written there whole, then linked into place.
std::string unique_temporary_name(const std::string& path, const std::string& tag);

// Removes the database file at `path` with the log, shared memory and journal files beside it.
void remove_database_files(const std::string& path);

// Creates a new database file at `path` holding `schema` (written under a temporary name, then
// linked into place); an existing file is never touched: that is an error.
void create_database_file(const std::string& path, const std::string& shown_name, known_schema schema);

// The table of the schema as the schema spells it: "calendar", "CHAT", "log", "KANSOU", "雑草".
std::string schema_table_name(known_schema schema);

// The known schema whose table is named `table` (ASCII case ignored), if any.
std::optional<known_schema> schema_of_table(const std::string& table);
