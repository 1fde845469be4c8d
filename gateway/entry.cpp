// The process entry of every program.
#include "osmiva.h"

int main() {
  gateway_main();
}
