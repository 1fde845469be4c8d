// The recordstore tool: create the database files, check a file's schema, import an old-format file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "import.h"
#include "old_database.h"
#include "schemas.h"
#include "runtime_error.h"

namespace {

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* usage_text =
    "usage: recordstore create DIR\n"
    "       recordstore check FILE\n"
    "       recordstore import OLD.mdb NEW.mdb\n"
    "\n"
    "create makes whichever of the site's five database files is missing in DIR (calendar.mdb,\n"
    "chat.mdb, log.mdb, kansou.mdb, weed.mdb) and leaves the others alone. check says which\n"
    "tables, fields and indexes of its schema a file holds and which are missing. import copies\n"
    "every table of an old-format Jet file (Access 97 to 2003) into NEW.mdb, made when missing;\n"
    "an existing NEW.mdb takes rows only into empty tables. On a terminal it shows each table\n"
    "as it goes. On an installed site run it as: scripts/serve --dir DIR --recordstore ARGS...\n"
    "(or DIR/bin/recordstore ARGS...), so that the files belong to the programs' user.\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

int create(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "recordstore: %s is not a directory\n", dir.c_str());
    return 1;
  }
  for (known_schema schema : all_known_schemas) {
    std::string name = schema_file_name(schema);
    std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) == 0) {
      std::printf("%s: exists, left alone\n", name.c_str());
      continue;
    }
    create_database_file(path, name, schema);
    std::printf("%s: created\n", name.c_str());
  }
  return 0;
}

int check(const std::string& path) {
  check_result result = check_file(path, base_name(path));
  std::printf("%s:\n", base_name(path).c_str());
  for (const auto& line : result.lines) std::printf("  %s\n", line.c_str());
  std::printf("  %s\n", result.complete ? "complete" : "incomplete");
  return result.complete ? 0 : 1;
}

// On a terminal a long import shows where it is, one line a table, on standard error.
void show_progress(const std::string& line) {
  std::fprintf(stderr, "  %s\n", line.c_str());
  std::fflush(stderr);
}

int import(const std::string& old_path, const std::string& new_path) {
  std::function<void(const std::string&)> progress;
  if (isatty(STDERR_FILENO)) progress = show_progress;
  old_database old = read_old_database(old_path, base_name(old_path), progress);
  std::printf("%s: %s, code page %d, %zu tables\n", base_name(old_path).c_str(), old.format.c_str(), old.code_page,
              old.tables.size());
  std::vector<table_report> reports = write_tables(old, new_path, base_name(new_path), progress);
  for (const auto& r : reports) {
    std::string target = r.new_name == r.old_name ? "" : " -> " + r.new_name;
    std::string schema = r.schema ? " (schema of " + schema_file_name(*r.schema) + ")" : "";
    std::printf("%s%s%s: %lld rows read, %lld written\n", r.old_name.c_str(), target.c_str(), schema.c_str(),
                r.rows_read, r.rows_written);
    for (const auto& note : r.notes) std::printf("  note: %s\n", note.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && (command == "--help" || command == "-h" || command == "help")) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  try {
    if (command == "create" && argc == 3) return create(argv[2]);
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "import" && argc == 4) return import(argv[2], argv[3]);
  } catch (const run_time_error& e) {
    std::fprintf(stderr, "recordstore %s: %s\n", command.c_str(), e.description.c_str());
    return 1;
  }
  return usage();
}
