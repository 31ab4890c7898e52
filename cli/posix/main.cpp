// The words of the command line are the C library's as they come.
#include "command_main.h"

int main(int argc, char** argv) { return ndcli::CommandMain(argc, argv); }
