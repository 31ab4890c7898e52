// The command's JSON checked against its schema (packaging/
// netdetect-json.schema.json) by tests/support/json_schema_check.py, run by
// the build's python3 with the jsonschema module.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace ndtest {

// Success when every non-empty line of `lines` is one JSON object printed by
// `command` ("check", "watch", "wait") that the schema accepts, and there is
// at least one; else a failure that quotes the checker's faults.
::testing::AssertionResult MatchesJsonSchema(const std::string& lines, const std::string& command);

}  // namespace ndtest
