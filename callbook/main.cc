/*
 * Passes the arguments, without the program name, to RunCallbookd and returns its result as exit
 * status.
 */
#include <string>
#include <vector>

#include "callbook/daemon.h"

int main(int argc, char** argv) {
  return echoback::callbook::RunCallbookd(
      std::vector<std::string>(argv + 1, argv + argc));
}
