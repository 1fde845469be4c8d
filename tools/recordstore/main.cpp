// The recordstore tool: create the database files, check a file's schema, import an old-format file.
#include <sys/stat.h>

#include <cstdio>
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

int usage() {
  std::fputs("usage: recordstore create DIR\n"
             "       recordstore check FILE\n"
             "       recordstore import OLD.mdb NEW.mdb\n",
             stderr);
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

int import(const std::string& old_path, const std::string& new_path) {
  old_database old = read_old_database(old_path, base_name(old_path));
  std::printf("%s: %s, code page %d, %zu tables\n", base_name(old_path).c_str(), old.format.c_str(), old.code_page,
              old.tables.size());
  std::vector<table_report> reports = write_tables(old, new_path, base_name(new_path));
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
