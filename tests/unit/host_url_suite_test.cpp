// The browsers' own cases of URL parsing (tests/data/urltestdata.json) as
// the oracle of where a redirect leads: every case whose input or base is an
// http or https URL, resolved, gives the case's scheme, host and port, or
// fails where the case fails. The cases left out are listed below with why.
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <host/web_url.h>

namespace {

// Cases left out (by input), and why.
const std::set<std::string> kLeftOut = {
    // Only the scheme of a scheme other than http, https, ws, wss and ftp is
    // read (a browser follows no redirect to it as to a web server): its
    // port is not checked.
    "non-special://f:999999/c",
    // libidn2 checks each label by IDNA2008 on top of the UTS #46 mapping
    // browsers use alone, and refuses these, which browsers take: an "xn--"
    // label whose decoding IDNA2008 refuses (in any case), an empty "xn--"
    // label, a symbol (U+2603). The verdict takes a refused Location as no
    // portal sign, so such a name errs on the side of the server's answer.
    "http://a.b.c.xn--pokxncvks", "http://a.b.c.XN--pokxncvks", "http://a.b.c.Xn--pokxncvks",
    "http://10.0.0.xn--pokxncvks", "http://10.0.0.XN--pokxncvks", "http://10.0.0.xN--pokxncvks",
    "https://xn--/", "https://%e2%98%83",
#ifdef _WIN32
    // IdnToAscii follows IDNA2003, which maps "ß" to "ss" (transitional
    // processing) where browsers keep it as "xn--fa-hia".
    "https://fa\u00DF.ExAmPlE/",
#endif
};

std::string SchemeOf(const std::string& url) {
  // Leading C0 controls and spaces go, tabs and line ends anywhere.
  std::string cleaned;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r' && !(cleaned.empty() && static_cast<unsigned char>(c) <= 0x20)) cleaned += c;
  const size_t colon = cleaned.find(':');
  std::string scheme = cleaned.substr(0, colon == std::string::npos ? 0 : colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool IsWeb(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  return scheme == "http" || scheme == "https";
}

TEST(UrlSuite, EveryHttpCaseResolvesAsBrowsersResolveIt) {
  std::ifstream file(NDTEST_URL_SUITE);
  ASSERT_TRUE(file) << NDTEST_URL_SUITE;
  const nlohmann::json cases = nlohmann::json::parse(file);
  int tested = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // a comment
    const std::string input = c["input"];
    const bool hasBase = c.contains("base") && c["base"].is_string();
    const std::string baseText = hasBase ? c["base"].get<std::string>() : "";
    if (!IsWeb(input) && !IsWeb(baseText)) continue;
    if (kLeftOut.count(input)) continue;
    ++tested;
    std::optional<ndhost::WebUrl> base;
    if (hasBase) {
      base = ndhost::ResolveUrl(baseText, nullptr);
      EXPECT_TRUE(base) << "base " << baseText;
      if (!base) continue;
    }
    const auto url = ndhost::ResolveUrl(input, base ? &*base : nullptr);
    const std::string what = "input \"" + input + "\" base \"" + baseText + "\"";
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << what << " gave host " << (url ? url->host : "");
      continue;
    }
    EXPECT_TRUE(url) << what << " failed";
    if (!url) continue;
    EXPECT_EQ(url->scheme + ":", c["protocol"].get<std::string>()) << what;
    if (!url->hasHost) continue;
    EXPECT_EQ(url->host, c["hostname"].get<std::string>()) << what;
    EXPECT_EQ(url->port, c["port"].get<std::string>()) << what;
  }
  EXPECT_GT(tested, 400);
}

}  // namespace
