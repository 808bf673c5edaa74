/*
 * Hands the command line to RunEchoback and returns its result as the exit status.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return echoback::RunEchoback(argc, argv); }
