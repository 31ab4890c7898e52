// The one rule for text from outside (URLs from the command line or the
// configuration file, a server's reply, file names) on its way to the
// output. Text lines show it printable: control characters (terminal escapes
// among them), DEL, C1 controls and bytes that are not valid UTF-8 become
// "\xNN", and a backslash is written "\\", so that an escape never reads
// like the text that spells it; valid UTF-8 otherwise stays. JSON keeps valid UTF-8 (its own
// escapes cover control characters) and replaces each invalid byte with
// U+FFFD, so a dump never fails. Nothing from outside is refused for its
// bytes alone.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ndcli {

std::string Printable(std::string_view text);

// `text` made printable, at most `limit` bytes: when it is longer, cut
// between characters (never inside an escape) with "..." at the end, within
// the limit.
std::string PrintableShort(std::string_view text, size_t limit);

// A line of the output whose parts from outside were made printable (or
// never came from outside): made printable again but for its backslashes,
// so that a second pass changes nothing, and so that a control character
// that slipped into it never reaches the terminal.
std::string PrintableLine(std::string_view line);

// `text` from outside quoted in a message: "'" + PrintableShort(text, 80)
// + "'", so that a 10 kB argument never fills the screen.
std::string Quoted(std::string_view text);

// Writes PrintableLine(line), then a line end.
void PrintLine(std::FILE* stream, std::string_view line);

// The JSON text of `value`, invalid UTF-8 replaced.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace ndcli
