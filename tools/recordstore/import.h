// Writing the tables read from an old-format file into a record store file, and checking a file's schema.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "old_database.h"
#include "schemas.h"

struct table_report {
  std::string old_name;
  std::string new_name;
  std::optional<known_schema> schema;  // set when the table is one of the known ones
  long long rows_read = 0;
  long long rows_written = 0;
  std::vector<std::string> notes;
};

// Copies every table into `new_path` in one transaction (the file is made first when missing, with
// WAL journaling): known tables with their schema, others with columns mapped by type. A table
// that already exists in the new file must be empty. On any error nothing is written.
// `progress`, when given, hears a line before each table is written.
std::vector<table_report> write_tables(const old_database& old, const std::string& new_path,
                                       const std::string& new_shown,
                                       const std::function<void(const std::string&)>& progress = {});

struct check_result {
  std::vector<known_schema> schemas;  // the known schemas whose table the file holds
  std::vector<std::string> lines;     // what is found and what is missing
  bool complete = false;              // a known schema is present with nothing missing
};

check_result check_file(const std::string& path, const std::string& shown_name);
