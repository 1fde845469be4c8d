// opinex: the feedback receiver that adds each accepted form as one record of "KANSOU" in kansou.mdb.
#include "clock.h"
#include "feedback.h"
#include "files.h"
#include "osmiva.h"
#include "posting_record.h"
#include "recordstore.h"

namespace {

void add_feedback_record(const feedback_form& form) {
  database db = OpenDatabase(program_path("kansou.mdb"), "kansou.mdb");
  recordset table = db.OpenRecordset("KANSOU");
  table.AddNew();
  table.Collect("Name", form.name);
  table.Collect("Address", form.address);
  table.Collect("kansou", form.comments);
  table.Collect("Time", current_local_time());
  table.Update();
  table.Close();
  db.Close();
}

}  // namespace

void app_main() {
  feedback_main(opinex_board, "opinex", "/opinex.html", add_feedback_record);
}
