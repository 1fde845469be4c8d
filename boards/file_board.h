// The file board that chat and sprokel share: the counter file, the ring of twenty slot files, the post.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_common.h"
#include "files.h"

inline constexpr int16_t slot_count = 20;

// The slot written last, from "chatdata/chat.dat": 1 to 20, or 0 on a board never posted to.
int16_t read_board_counter();

// The lock that serialises every change of the board (and the writing of its static page);
// readers that change nothing may share it.
file_lock lock_board(lock_mode mode = lock_mode::exclusive);

// Stores a complete post in the slot after the counter and advances the counter; returns the new
// counter. The caller holds the board lock.
int16_t store_post(const board_post& post);

// The slots newest first: the counter down to 1, then 20 down to the counter + 1.
std::array<int16_t, slot_count> slot_order(int16_t counter);

// Empties the named slots, as if never written (the counter stays). Every empty slot is written and
// flushed before any is renamed into place, so a full disk leaves them all as they were. The caller
// holds the board lock.
void clear_slots(const std::vector<int16_t>& slots);

// The static page "chat.htm" of the board, its form posting to `script_name` (sprokel's).
static_page ring_page(int16_t counter, std::string_view script_name);

// A slot file's bytes as stored (code page 932 HTML); a slot never written is empty.
std::string read_slot(int16_t slot);
