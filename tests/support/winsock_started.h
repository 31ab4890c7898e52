// Windows Sockets started through the platform layer for the life of the
// object, as every user of its socket calls must start them.
#pragma once

#include <gtest/gtest.h>

#include "win32/winsock.h"

namespace ndtest {

class WinsockStarted {
 public:
  WinsockStarted() { EXPECT_EQ(win32::WSAStartup(0x0202, &m_data), 0); }
  ~WinsockStarted() { win32::WSACleanup(); }
  WinsockStarted(const WinsockStarted&) = delete;
  WinsockStarted& operator=(const WinsockStarted&) = delete;

 private:
  win32::WSADATA m_data;
};

}  // namespace ndtest
