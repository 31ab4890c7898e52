// Windows only: the command and the host keep text, paths too, as UTF-8 and
// hand the system wide characters, never the ANSI code page, which cannot
// hold every name a user's files have.
//
// Threading: free functions without shared state.
#pragma once

#include <string>

namespace ndhost {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// `path` (UTF-8) as the system's file calls take it: made absolute against
// the working folder, and in the \\?\ form when it is longer than the
// ANSI calls' MAX_PATH, so that a long path works as its \\?\ form does.
// Unchanged but for the encoding when the system cannot make it absolute.
std::wstring SystemPath(const std::string& path);

}  // namespace ndhost
