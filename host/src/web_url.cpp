#include "host/web_url.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "domain_to_ascii.h"

namespace ndhost {

namespace {

struct NetworkScheme {
  const char* name;
  const char* defaultPort;
};

constexpr NetworkScheme kNetworkSchemes[] = {
    {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};

const NetworkScheme* FindNetworkScheme(std::string_view scheme) {
  for (const NetworkScheme& known : kNetworkSchemes)
    if (scheme == known.name) return &known;
  return nullptr;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Leading and trailing C0 controls and spaces go; tabs and line ends go
// from anywhere.
std::string Cleaned(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned += input[i];
  return cleaned;
}

// The scheme before the first ':', lower case; empty when the text does not
// start with one.
std::string SchemeOf(std::string_view text, size_t& after) {
  if (text.empty() || !IsAlpha(text[0])) return "";
  size_t i = 1;
  while (i < text.size() && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return "";
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme += Lower(text[k]);
  after = i + 1;
  return scheme;
}

std::string PercentDecoded(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

bool HasPunycodeLabel(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    const std::string_view label = domain.substr(start, domain.find('.', start) - start);
    if (label.size() >= 4 && Lower(label[0]) == 'x' && Lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
    start += label.size() + 1;
  }
  return false;
}

bool IsForbiddenInDomain(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (c == f) return true;
  return false;
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal; values past
// 2^32 are kept as 2^32 (too big for any part).
std::optional<uint64_t> Ipv4Number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > (uint64_t{1} << 32)) value = uint64_t{1} << 32;
  }
  return value;
}

std::vector<std::string_view> Labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

// A name whose last label (the one before a final dot) is a number is an
// IPv4 address, or nothing.
bool EndsInANumber(std::string_view domain) {
  std::vector<std::string_view> labels = Labels(domain);
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && IsDigit(c);
  return digits || Ipv4Number(last).has_value();
}

std::optional<std::string> ParseIpv4(std::string_view domain) {
  std::vector<std::string_view> parts = Labels(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<uint64_t> number = Ipv4Number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24) & 255,
                static_cast<unsigned>(address >> 16) & 255, static_cast<unsigned>(address >> 8) & 255,
                static_cast<unsigned>(address) & 255);
  return std::string(dotted);
}

std::optional<std::array<uint16_t, 8>> ParseIpv6(std::string_view text) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  const auto end = [&] { return p >= text.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !end() && HexValue(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbersSeen = 0;
      while (!end()) {
        int part = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) ++p;
          else return std::nullopt;
        }
        if (end() || !IsDigit(at(p))) return std::nullopt;
        while (!end() && IsDigit(at(p))) {
          const int digit = at(p) - '0';
          if (part == -1) part = digit;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + part);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++piece;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    size_t swaps = piece - static_cast<size_t>(compress);
    size_t index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(address[index], address[static_cast<size_t>(compress) + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex, the first longest run of two or more zero pieces as "::".
std::string Ipv6Text(const std::array<uint16_t, 8>& address) {
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    int run = 0;
    while (i + run < 8 && address[static_cast<size_t>(i + run)] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run > 0 ? run : 1;
  }
  std::string text = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      text += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", address[static_cast<size_t>(i)]);
    text += piece;
    if (i != 7) text += ':';
  }
  return text + "]";
}

// The port as written after ':': digits only, at most 65535; empty for none
// or the scheme's default.
std::optional<std::string> ParsePort(std::string_view text, const NetworkScheme& scheme) {
  if (text.empty()) return std::string();
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  std::string port = std::to_string(value);
  if (port == scheme.defaultPort) port.clear();
  return port;
}

// The authority from its first character (slashes before it skipped) to the
// end of the URL; fills host and port.
bool ParseAuthority(std::string_view rest, const NetworkScheme& scheme, WebUrl& url) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // The port's ':' is the first one outside brackets.
  bool inBrackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') inBrackets = true;
    else if (authority[i] == ']') inBrackets = false;
    else if (authority[i] == ':' && !inBrackets) colon = i;
  }
  const std::string_view hostText = authority.substr(0, colon);
  if (hostText.empty()) return false;
  const std::optional<std::string> host = ParseUrlHost(hostText);
  if (!host) return false;
  const std::optional<std::string> port =
      ParsePort(colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1), scheme);
  if (!port) return false;
  url.host = *host;
  url.port = *port;
  return true;
}

std::string_view WithoutSlashes(std::string_view text) {
  while (!text.empty() && IsSlash(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::string> ParseUrlHost(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    const auto address = ParseIpv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return Ipv6Text(*address);
  }
  const std::string domain = PercentDecoded(text);
  std::optional<std::string> ascii;
  if (IsAscii(domain) && !HasPunycodeLabel(domain)) {
    std::string lower;
    for (char c : domain) lower += Lower(c);
    ascii = lower;
  } else {
    ascii = DomainToAscii(domain);
  }
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (IsForbiddenInDomain(c)) return std::nullopt;
  if (EndsInANumber(*ascii)) return ParseIpv4(*ascii);
  return ascii;
}

std::optional<WebUrl> ResolveUrl(std::string_view input, const WebUrl* base) {
  const std::string cleaned = Cleaned(input);
  std::string_view rest = cleaned;
  size_t after = 0;
  std::string scheme = SchemeOf(rest, after);
  WebUrl url;
  if (!scheme.empty()) {
    rest.remove_prefix(after);
    url.scheme = scheme;
    const NetworkScheme* network = FindNetworkScheme(scheme);
    if (!network) return url;  // only the scheme is read
    url.hasHost = true;
    // "http:x" against an http base is relative to it; against any other
    // base, or none, the host follows whatever slashes come.
    const bool relative = base && base->scheme == scheme && !(rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
    if (!relative) {
      if (!ParseAuthority(WithoutSlashes(rest), *network, url)) return std::nullopt;
      return url;
    }
  } else if (!base) {
    return std::nullopt;
  }
  // Relative to the base: one slash (or backslash) keeps its host, two or
  // more name a new one.
  url = *base;
  if (!url.hasHost) return url;
  if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
    if (!ParseAuthority(WithoutSlashes(rest), *FindNetworkScheme(url.scheme), url)) return std::nullopt;
  }
  return url;
}

}  // namespace ndhost
