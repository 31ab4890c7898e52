/*
 * Writes the JSON lines to a temporary file, runs the Python checker on it through the shell, and
 * turns its exit status and output into a test result.
 */
#include "support/json_schema.h"

#include <sys/wait.h>

#include <cstdio>

#include "support/temp_file.h"

namespace ndtest {

namespace {

// One word for sh, whatever the text holds.
std::string Quoted(const std::string& text) {
  // A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

::testing::AssertionResult MatchesJsonSchema(const std::string& lines, const std::string& command) {
  // Must outlive pclose, since the checker reads the file by its path.
  const TempFile input(lines);
  const std::string run = Quoted(NDTEST_PYTHON) + " " + Quoted(NDTEST_JSON_SCHEMA_CHECK) + " " +
                          Quoted(NDTEST_JSON_SCHEMA) + " " + Quoted(command) + " " + Quoted(input.path()) +
                          " 2>&1";
  FILE* checker = popen(run.c_str(), "r");
  if (checker == nullptr) return ::testing::AssertionFailure() << "cannot run " << run;
  std::string faults;
  char buffer[4096];
  // Reads to end of file before pclose, so the checker can't block on a full pipe.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, checker)) > 0;) faults.append(buffer, got);
  const int status = pclose(checker);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not the " << command << " JSON of the schema:\n" << faults;
}

}  // namespace ndtest
