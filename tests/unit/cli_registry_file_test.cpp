// The registry file of the netdetect command: what its lines set, as the
// module reads it, and how a bad line is reported.
#include <string>

#include <gtest/gtest.h>

#include "registry_file.h"
#include "support/registry_reads.h"
#include "support/temp_file.h"
#include "win32/registry.h"
#include "win32/registry_seams.h"

namespace {

using namespace win32;
using ndtest::Query;
using ndtest::QueryDword;

// gtest builds a new fixture for each test, so m_Registry is constructed before the test body
// loads a file and destroyed after it.
class RegistryFileTest : public ::testing::Test {
 protected:
  test::EmptyRegistry m_Registry;
};

// One file mixes the accepted forms: short and long root names, a root in lower case, spaces
// around the equals sign or none, decimal and hexadecimal numbers, and both \n and \r\n as line
// ends.
TEST_F(RegistryFileTest, FileSetsDwordsAndTextsFoundWithoutRegardToCase) {
  ndtest::TempFile file(
      "# netdetect settings\n"
      "\n"
      "   ; another comment\n"
      "HKLM\\SOFTWARE\\ExampleVendor\\#Switch = dword:1\r\n"
      "HKEY_LOCAL_MACHINE\\Software\\Other\\Hex=dword:0xFFFFFFFF\n"
      "hkcu\\Software\\Other\\Zero = dword:0\n"
      "HKLM\\Software\\Other\\Text = \"a \\\"quoted\\\" \\\\ = text\"\n"
      "HKLM\\Software\\Other\\Twice = dword:1\n"
      "HKLM\\Software\\Other\\Twice = dword:4294967295\n");
  std::string error;
  ASSERT_TRUE(ndcli::LoadRegistryFile(file.path().c_str(), &error)) << error;

  // A # inside a line is part of the name and starts no comment. This is also the line that ends
  // in \r\n, so the \r must not spoil the number.
  EXPECT_EQ(1u, QueryDword(HKEY_LOCAL_MACHINE, "software\\examplevendor", "#switch"));
  EXPECT_EQ(0xFFFFFFFFu, QueryDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\OTHER", "hex"));
  EXPECT_EQ(0u, QueryDword(HKEY_CURRENT_USER, "Software\\Other", "Zero"));
  // The later of two lines for the same value wins: 1 is replaced by 4294967295, which is
  // 0xFFFFFFFF, the largest DWORD.
  EXPECT_EQ(0xFFFFFFFFu, QueryDword(HKEY_LOCAL_MACHINE, "Software\\Other", "Twice"));

  DWORD type = REG_NONE;
  std::string text;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(Query(HKEY_LOCAL_MACHINE, "Software\\Other", "Text", &type, &text)));
  EXPECT_EQ(REG_SZ, type);
  // In the file the quotes and the backslash are escaped with a backslash each, and the equals
  // sign within the quotes does not split the line. The data read back includes the terminating
  // null.
  EXPECT_EQ(std::string("a \"quoted\" \\ = text") + '\0', text);

  // The roots are apart: the value under HKCU is not under HKLM.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(Query(HKEY_LOCAL_MACHINE, "Software\\Other", "Zero", &type, &text)));
}

struct BadLine {
  const char* line;
  const char* message;  // part of the error text
};

// Adds the parameter to the fixture, so each bad line runs as a test of its own with its own
// registry.
class RegistryFileBadLineTest : public RegistryFileTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(RegistryFileBadLineTest, IsReportedWithItsLineNumberAndAddsNothing) {
  // The bad line is the third: the comment line counts in the numbering, and a good line stands
  // before it.
  ndtest::TempFile file(std::string("# first line\nHKLM\\Software\\Good\\Value = dword:7\n") +
                        GetParam().line + "\n");
  std::string error;
  EXPECT_FALSE(ndcli::LoadRegistryFile(file.path().c_str(), &error));
  // Position 0 means that the message starts with the path and line number; the text from BadLine
  // may stand anywhere in it.
  EXPECT_EQ(0u, error.find(std::string(file.path()) + ":3: ")) << error;
  EXPECT_NE(std::string::npos, error.find(GetParam().message)) << error;

  HKEY key = nullptr;
  // Even the key of the good second line must be missing, so a file with a bad line sets nothing,
  // including what came before that line.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, static_cast<DWORD>(RegOpenKeyExA(
                                      HKEY_LOCAL_MACHINE, "Software\\Good", 0, KEY_READ, &key)));
}

// Each line breaks one rule of the format. For example, 4294967296 is one more than a DWORD can
// hold, and "HKLM\V" has a root and a value name but no key between them. In the last case the
// file holds a backslash and the letter n, not a line end.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegistryFileBadLineTest,
    ::testing::Values(BadLine{"HKLM\\Software\\X\\V dword:1", "expected"},
                      BadLine{"HKXX\\Software\\X\\V = dword:1", "unknown root key 'HKXX'"},
                      BadLine{"HKLM\\V = dword:1", "key path missing"},
                      BadLine{"HKLM\\Software\\X\\ = dword:1", "value name missing"},
                      BadLine{"HKLM\\Software\\\\X\\V = dword:1", "empty key name"},
                      BadLine{"HKLM\\Software\\X\\V = dword:00000010", "leading zero"},
                      BadLine{"HKLM\\Software\\X\\V = dword:4294967296", "larger than"},
                      BadLine{"HKLM\\Software\\X\\V = dword:12ab", "not a number"},
                      BadLine{"HKLM\\Software\\X\\V = dword:", "needs a number"},
                      BadLine{"HKLM\\Software\\X\\V = 12", "dword:<number> or"},
                      BadLine{"HKLM\\Software\\X\\V = \"open", "closing quote"},
                      BadLine{"HKLM\\Software\\X\\V = \"a\" b", "after the closing quote"},
                      BadLine{"HKLM\\Software\\X\\V = \"a\\n\"", "unknown escape"}));

TEST_F(RegistryFileTest, MissingFileNamesThePath) {
  std::string error;
  EXPECT_FALSE(ndcli::LoadRegistryFile("/nonexistent/netdetect.reg", &error));
  EXPECT_EQ(0u, error.find("/nonexistent/netdetect.reg: cannot read it")) << error;
}

}  // namespace
