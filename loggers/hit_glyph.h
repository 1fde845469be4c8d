// The answer of the hit loggers: the digit 0 glyph as the whole image response.
#pragma once

// Writes the image header and the 103 bytes of the digit 0 glyph.
void send_hit_glyph();
