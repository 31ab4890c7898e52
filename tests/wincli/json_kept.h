// The JSON a netdetect.exe test got, kept for the schema check that runs
// after the Windows tests: Wine runs no program of the Linux host for a
// Windows one and waits for it, so wincli.json_schema (tests/wincli/
// CMakeLists.txt), a Linux process, checks the kept files once every test of
// tests/wincli/ has ended.
#pragma once

#include <string>

namespace ndtest {

// Writes `lines` (what netdetect.exe printed) as the current test's file of
// `command` ("check", "watch"): <folder>/<suite>.<test>.<command>.jsonl,
// replacing the one of an earlier run. A file that cannot be written is a
// test failure.
void KeepJsonForSchemaCheck(const std::string& lines, const std::string& command);

}  // namespace ndtest
