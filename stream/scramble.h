// The scramble of a password-protected table: its data blocks and its memo
// file are stored in 256-byte units, each scrambled by one step with four
// byte parameters; the header keeps a check value of the password, whose low
// half gives the parameters.
#pragma once

#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

inline constexpr uint32_t kScrambleUnit = 256;
// The longest password a host can hand over (PDX_REQ_PASSWORD).
inline constexpr uint32_t kLongestPassword = 255;

// The header's check value of a password of 1 to kLongestPassword bytes;
// never 0, which marks a table without one.
uint32_t password_check(const uint8_t *password, uint32_t length);

// Makes a stream read what its file holds under `key` (a check value; 0:
// as stored): from `from` on, in units of kScrambleUnit counted from there,
// within blocks of `block_size` bytes (0: the memo file's units, which all
// share one scramble).  What the buffer held is dropped, the position kept.
void char_set_key(CharStream *s, uint32_t key, uint32_t from, uint16_t block_size);

// The refill of a keyed stream: whole units from the one that holds the
// stream's position, descrambled.  As vxfilbuf.
int keyed_refill(CharStream *s);

// Up to `wanted` bytes from `pos` of a keyed stream's file, read straight
// from its block file a unit at a time and descrambled: fewer at the end of
// the file, or after a seek or read that failed (*failed).
uint32_t keyed_read(CharStream *s, uint32_t pos, uint8_t *dst, uint32_t wanted, bool *failed);

}  // namespace pdx
