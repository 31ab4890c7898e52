// Whether the test runs under Wine rather than on Windows or on the Linux
// stand-in: for the few cases where Wine is known to answer otherwise than
// Windows, which a test then skips beside a note that says how.
#pragma once

namespace ndtest {

// True when the system's ntdll.dll is Wine's (it exports wine_get_version).
bool RunningUnderWine();

}  // namespace ndtest
