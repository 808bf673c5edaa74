/*
 * Hands the command line to RunAdapter and returns its result.
 */
#include "fbb/adapter.h"

int main(int argc, char** argv) {
  return echoback::fbb::RunAdapter(argc, argv);
}
