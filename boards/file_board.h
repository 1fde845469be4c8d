// The file board that chat and sprokel share: the counter file, the ring of twenty slot files, the post.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "files.h"

inline constexpr int16_t slot_count = 20;

// The slot written last, from "chatdata/chat.dat": 1 to 20, or 0 on a board never posted to.
int16_t read_board_counter();

// The post a request carries; `complete` when name, address and text are all given.
struct board_post {
  std::string name;
  std::string address;
  std::string text;
  int16_t colour = 0;
  bool complete = false;
};

// Reads the post fields; the colour of a complete post is checked here, before anything is written.
board_post read_post();

// The lock that serialises every change of the board (and the writing of its static page).
file_lock lock_board();

// Stores a complete post in the slot after the counter and advances the counter; returns the new
// counter. The caller holds the board lock.
int16_t store_post(const board_post& post);

// The slots newest first: the counter down to 1, then 20 down to the counter + 1.
std::array<int16_t, slot_count> slot_order(int16_t counter);

// A slot file's bytes as stored (code page 932 HTML); a slot never written is empty.
std::string read_slot(int16_t slot);
