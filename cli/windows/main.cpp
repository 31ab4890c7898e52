// The wide entry point (linked with -municode): the runtime splits the wide
// command line by its own rules, the same that split the ANSI one, and
// every word is made UTF-8 for the command.
#include <string>
#include <vector>

#include <host/windows_text.h>

#include "command_main.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(ndhost::Utf8FromWide(argv[i]));
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return ndcli::CommandMain(argc, pointers.data());
}
