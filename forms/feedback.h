// The feedback receivers kansou and opinex: the form, its two checks, the page texts; only the storage differs.
#pragma once

#include <string>

struct feedback_form {
  std::string name;
  std::string address;
  std::string comments;
};

// "name", "address" and "kansou" as decoded, untrimmed.
feedback_form read_feedback_form();

// The app_main of both receivers: the page head and heading, the two refusals (which end the page
// without its foot and store nothing), then `store` for an accepted form and the thank-you page.
void feedback_main(void (*store)(const feedback_form& form));
