// make_glyph_files DIR: writes the built-in glyphs as DIR/digit/0.gif..10.gif and DIR/time/0.gif..13.gif.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "glyph_texts.h"
#include "glyphs.h"
#include "runtime_error.h"

namespace fs = std::filesystem;

namespace {

// Writes the missing files of one glyph directory; a site's own artwork already there is kept.
bool write_glyph_directory(const fs::path& directory, std::span<const std::string_view> glyphs) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "make_glyph_files: cannot create %s: %s\n", directory.c_str(), error.message().c_str());
    return false;
  }
  int written = 0, kept = 0;
  for (std::size_t index = 0; index < glyphs.size(); ++index) {
    fs::path file = directory / (std::to_string(index) + ".gif");
    if (fs::exists(file, error)) {
      ++kept;
      continue;
    }
    image_buffer buffer;
    int count = hex_to_bytes(glyphs[index], buffer);
    fs::path temporary = file;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(buffer.data(), count);
      if (!out.flush()) {
        std::fprintf(stderr, "make_glyph_files: cannot write %s\n", temporary.c_str());
        return false;
      }
    }
    fs::rename(temporary, file, error);
    if (error) {
      std::fprintf(stderr, "make_glyph_files: cannot write %s: %s\n", file.c_str(), error.message().c_str());
      return false;
    }
    ++written;
  }
  std::printf("%s: %d written, %d kept\n", directory.c_str(), written, kept);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_glyph_files DIR  (writes DIR/digit/*.gif and DIR/time/*.gif; keeps existing files)\n");
    return 2;
  }
  fs::path dir = argv[1];
  try {
    bool ok = write_glyph_directory(dir / "digit", counter_glyph_set) && write_glyph_directory(dir / "time", clock_glyph_set);
    return ok ? 0 : 1;
  } catch (const run_time_error& error) {
    std::fprintf(stderr, "make_glyph_files: %s\n", error.description.c_str());
    return 1;
  }
}
