// Which system answers the platform layer's calls: the Linux stand-in, or
// Windows (itself or Wine). For the few cases where Wine is known to answer
// otherwise than Windows, and for the stand-in's own promises that go beyond
// what Windows promises; a test skips such a case beside a note that says how.
#pragma once

namespace ndtest {

// True on Windows and under Wine: the system's own kernel32.dll is there.
bool RunningOnWindows();

// True when the system's ntdll.dll is Wine's (it exports wine_get_version).
bool RunningUnderWine();

}  // namespace ndtest
