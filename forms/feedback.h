// The feedback receivers kansou and opinex: the form, its two checks, the page texts; only the storage differs.
#pragma once

#include <string>
#include <string_view>

struct feedback_form {
  std::string name;
  std::string address;
  std::string comments;
};

// "name", "address" and "kansou" as decoded, untrimmed.
feedback_form read_feedback_form();

// The app_main of both receivers: the page head and heading, the two refusals (which end the page
// without its foot and store nothing), then `store` for an accepted form and the thank-you page.
// A form the posting rules refuse (on `board`, of `program`) gets the refusal page with a link to `back_url`.
void feedback_main(std::string_view board, std::string_view program, std::string_view back_url,
                   void (*store)(const feedback_form& form));
