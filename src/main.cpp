#include "lib/run.h"

int main(int argc, char** argv) { return diver::process_entry(argc, argv); }
