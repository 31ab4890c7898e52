// LoadRegistryFile, read strictly. The whole file is parsed before any value
// reaches the registry, so a bad line leaves the registry as it was.
#include "registry_file.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <optional>
#include <string_view>
#include <vector>

#include <host/registry.h>

#include "small_file.h"

namespace ndcli {
namespace {

using ndhost::RegistryRoot;
using ndhost::RegistryValue;

// Thrown by the parsing helpers with the reason alone; LoadRegistryFile catches it and puts the
// path and line number in front, so the helpers need not know where they are.
struct LineError {
  std::string what;
};

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // The last non-blank exists because a first one was found, so the length is at least 1. The
  // result is a view into the caller's text and lives no longer than that.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because this form of std::equal reads as many characters of b as a
  // has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // The unsigned char parameters matter: std::tolower is undefined for the negative
           // values a plain char can hold.
           return std::tolower(x) == std::tolower(y);
         });
}

std::optional<RegistryRoot> RootNamed(std::string_view name) {
  struct Root {
    const char* shortName;
    const char* longName;
    RegistryRoot key;
  };
  const Root roots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", RegistryRoot::kLocalMachine},
      {"HKCU", "HKEY_CURRENT_USER", RegistryRoot::kCurrentUser},
      {"HKCR", "HKEY_CLASSES_ROOT", RegistryRoot::kClassesRoot},
      {"HKU", "HKEY_USERS", RegistryRoot::kUsers},
  };
  for (const Root& root : roots) {
    if (EqualsNoCase(name, root.shortName) || EqualsNoCase(name, root.longName)) return root.key;
  }
  return std::nullopt;
}

uint32_t ParseDword(std::string_view digits) {
  int base = 10;
  // The prefix is tested before the leading zero, so "0x10" gives 16 and "010" is refused; a lone
  // "0" passes both tests and gives 0.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
    if (digits.empty()) throw LineError{"dword: 0x needs hexadecimal digits after it"};
  } else if (digits.size() > 1 && digits[0] == '0') {
    throw LineError{"dword number with a leading zero: write 0x" + std::string(digits) +
                    " for hexadecimal or drop the zeros for decimal"};
  }
  if (digits.empty()) throw LineError{"dword: needs a number"};
  uint64_t value = 0;
  for (char c : digits) {
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(c) - 'a' + 10
                    : -1;
    if (digit < 0) throw LineError{"dword: '" + std::string(digits) + "' is not a number"};
    // The limit is checked after each digit, so value is at most 0xFFFFFFFF before the next step
    // and the 64-bit product cannot overflow, however long the number is.
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) throw LineError{"dword: number larger than 0xFFFFFFFF"};
  }
  return static_cast<uint32_t>(value);
}

// Expects the opening quote at index 0, which ParseValue has checked, and starts behind it.
std::string ParseText(std::string_view quoted) {
  std::string text;
  for (size_t i = 1; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"') {
      if (i + 1 != quoted.size()) throw LineError{"text after the closing quote"};
      return text;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape, so it leaves the loop and is
      // reported as a missing closing quote.
      if (++i == quoted.size()) break;
      if (quoted[i] != '"' && quoted[i] != '\\') {
        throw LineError{std::string("unknown escape \\") + quoted[i] + " (only \\\" and \\\\)"};
      }
      c = quoted[i];
    }
    text += c;
  }
  throw LineError{"text without its closing quote"};
}

std::variant<uint32_t, std::string> ParseValue(std::string_view value) {
  if (value.size() >= 6 && EqualsNoCase(value.substr(0, 6), "dword:")) {
    return ParseDword(Trim(value.substr(6)));
  }
  if (!value.empty() && value[0] == '"') return ParseText(value);
  throw LineError{"value must be dword:<number> or \"<text>\""};
}

RegistryValue ParseLine(std::string_view line) {
  // Splitting at the first = lets quoted text contain more of them: in HKCU\App\Args = "a=b" the
  // value is still "a=b".
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) throw LineError{"expected <root>\\<key>\\<name> = <value>"};
  std::string_view where = Trim(line.substr(0, equals));
  size_t firstSlash = where.find('\\');
  size_t lastSlash = where.rfind('\\');
  if (firstSlash == std::string_view::npos) throw LineError{"expected <root>\\<key>\\<name>"};
  std::optional<RegistryRoot> root = RootNamed(where.substr(0, firstSlash));
  if (!root) throw LineError{"unknown root key '" + std::string(where.substr(0, firstSlash)) + "'"};
  // HKLM\SOFTWARE\App\Mode gives the path SOFTWARE\App and the name Mode. With a single backslash,
  // as in HKLM\Mode, there is nothing between the two positions, so the path stays empty and is
  // refused below.
  std::string_view path = firstSlash == lastSlash
                              ? std::string_view{}
                              : where.substr(firstSlash + 1, lastSlash - firstSlash - 1);
  std::string_view name = where.substr(lastSlash + 1);
  if (path.empty()) throw LineError{"key path missing"};
  if (name.empty()) throw LineError{"value name missing"};
  if (path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string_view::npos) {
    throw LineError{"empty key name in '" + std::string(path) + "'"};
  }
  // Path and name are copied into strings here because the views point into the line buffer, which
  // the next std::getline overwrites.
  return {*root, std::string(path), std::string(name), ParseValue(Trim(line.substr(equals + 1)))};
}

}  // namespace

bool LoadRegistryFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what;
    return false;
  };
  std::string text;
  std::string problem;
  if (!ReadSmallFile(path, &text, &problem)) return fail(path + ": cannot read it (" + problem + ")");

  std::vector<RegistryValue> entries;
  std::istringstream file(text);
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // Lines ending in CR LF keep their CR after std::getline, and Trim does not remove it; left in
    // place it would count as text after the closing quote.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    try {
      entries.push_back(ParseLine(text));
    } catch (const LineError& e) {
      return fail(path + ":" + std::to_string(number) + ": " + e.what);
    }
  }
  for (const RegistryValue& entry : entries) ndhost::SetRegistryValue(entry);
  return true;
}

}  // namespace ndcli
