// vistrel: a hit logger called from an image element; answers the digit 0 glyph and adds a record to "log" in log.mdb.
#include <optional>

#include "clock.h"
#include "files.h"
#include "hit_glyph.h"
#include "osmiva.h"
#include "recordstore.h"

namespace {

// An empty request variable is stored as Null, not as an empty text.
std::optional<std::string> value_or_null(const std::string& variable) {
  if (variable.empty()) return std::nullopt;
  return variable;
}

}  // namespace

void app_main() {
  send_hit_glyph();
  database db = OpenDatabase(program_path("log.mdb"), "log.mdb");
  recordset visits = db.OpenRecordset("log");
  visits.AddNew();
  visits.Collect("Time", current_local_time());
  visits.Collect("CGI_RemoteAddr", value_or_null(CGI_RemoteAddr));
  visits.Collect("CGI_RemoteHost", value_or_null(CGI_RemoteHost));
  visits.Collect("CGI_UserAgent", value_or_null(CGI_UserAgent));
  visits.Update();
  visits.Close();
  db.Close();
}
