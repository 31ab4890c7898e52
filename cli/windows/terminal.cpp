// A console is what counts as a terminal: _isatty would also take the NUL
// device. The progress line's erase control needs the console's virtual
// terminal processing, which this turns on for standard error.
#include "terminal.h"

#include <windows.h>

namespace ndcli {

namespace {

bool IsConsole(DWORD which, DWORD* mode) { return GetConsoleMode(GetStdHandle(which), mode) != 0; }

}  // namespace

bool OutputsAreTerminals() {
  DWORD outMode = 0;
  DWORD errMode = 0;
  if (!IsConsole(STD_OUTPUT_HANDLE, &outMode) || !IsConsole(STD_ERROR_HANDLE, &errMode)) return false;
  return (errMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), errMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool ErrorsAreTerminal() {
  DWORD mode = 0;
  return IsConsole(STD_ERROR_HANDLE, &mode);
}

}  // namespace ndcli
