// The HTTP request of the single-server probe.
#pragma once

#include <optional>
#include <string>

// "GET /index/master.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n" as 8-bit
// text. Nothing when the host name holds a control character (below 0x20,
// or 0x7F): a CR or LF would end the Host line early and put text of the
// host's choosing into a header line of its own.
std::optional<std::string> BuildHttpRequest(const std::string& host);
