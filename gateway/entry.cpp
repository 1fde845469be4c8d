// The process entry of every program.
#include <cstdlib>

#include "osmiva.h"

// The trap catches every exception; should one still escape, end at once. Replacing the library's
// verbose handler keeps its demangler (some 40 KB) out of every program.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  std::abort();
}
}  // namespace __gnu_cxx

int main() {
  gateway_main();
}
