// kansou: the feedback receiver that appends each accepted form as one record to kansou.txt.
#include "clock.h"
#include "feedback.h"
#include "files.h"
#include "osmiva.h"
#include "posting_record.h"
#include "text.h"

namespace {

// name,address,comments,date-time CR LF in code page 932; one locked write, so overlapping forms all stay whole.
void append_feedback_record(const feedback_form& form) {
  std::string record = form.name + "," + form.address + "," + form.comments + "," +
                       general_date_time_text(current_local_time()) + "\r\n";
  append_to_file(program_path("kansou.txt"), "kansou.txt", utf8_to_cp932(record));
}

}  // namespace

void app_main() {
  feedback_main(kansou_board, "kansou", "/kansou.html", append_feedback_record);
}
