/*
 * Hands the command line to the library and returns its exit code.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return diver::lib::process_entry(argc, argv); }
