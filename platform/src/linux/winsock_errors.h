// Linux side of the platform layer.
// Internal to the platform: Linux errno values as Windows Sockets errors.
#pragma once

namespace win32::detail {

// The WSAE... code for a Linux errno value. EAGAIN maps to WSAEWOULDBLOCK:
// a caller that knows the socket blocks (so EAGAIN was its time-out) passes
// ETIMEDOUT instead.
int WsaErrorFromErrno(int error);

// Sets the thread's socket error to the code for `error` and answers
// SOCKET_ERROR, the failure result of most socket calls.
int FailWithErrno(int error);

// Sets the thread's socket error to `wsaError` and answers SOCKET_ERROR.
int FailWithWsaError(int wsaError);

}  // namespace win32::detail
