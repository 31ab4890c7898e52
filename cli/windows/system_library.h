// Functions of the system's libraries that netdetect.exe does not import:
// it imports only libraries the system protects (the known libraries), and
// binds the others (iphlpapi.dll) here, from the system folder only, so that
// a file of that name beside netdetect.exe or in its working folder is never
// loaded into it.
#pragma once

#include <windows.h>

namespace ndcli {

// `function` of the system library `library` (a bare file name); null when
// either is missing. Each call takes a reference to the library that is
// kept for the life of the command: bind each function once.
FARPROC SystemFunction(const char* library, const char* function);

}  // namespace ndcli
