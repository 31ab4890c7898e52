// Server address extraction: a server URL cut down to host name and port.
#pragma once

#include <cstdint>
#include <string>

// Fills host with the URL's host part and port with its port (80 by default,
// 21 for the scheme "ftp"). False, with host holding the whole URL and port
// untouched, when the URL has no "://". True also for an empty host part.
bool ExtractServerAddress(const std::string& url, std::string& host, uint16_t& port);
