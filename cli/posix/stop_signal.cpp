// SIGINT and SIGTERM: the handler writes one byte to a pipe that the main
// thread polls, together with the bytes of Wake (and the address-change
// socket, whose messages are left for AddressChanges::Take).
#include "stop_signal.h"

#include "address_changes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ndcli {

namespace {

volatile sig_atomic_t g_received = 0;
int g_read = -1;
int g_write = -1;
// The mask the main thread had before: Wait unblocks the stop signals with it.
sigset_t g_previous;

void Poke() {
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(g_write, &byte, 1);
}

void OnStop(int signal) {
  int saved = errno;
  g_received = signal;
  Poke();
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  g_read = fds[0];
  g_write = fds[1];
  SetAction(OnStop);
  // The module's threads must never take the signal (a thread parked in a
  // wait may run the handler late, or never); they inherit this mask, and
  // the signals arrive only while the main thread waits in ppoll.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &g_previous);
}

StopSignal::~StopSignal() {
  SetAction(SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &g_previous, nullptr);
  close(g_write);
  close(g_read);
  g_write = -1;
  g_read = -1;
}

void StopSignal::Wake() { Poke(); }

void StopSignal::Wait(std::chrono::milliseconds timeout, const AddressChanges* changes) {
  pollfd fds[2] = {{g_read, POLLIN, 0}, {-1, POLLIN, 0}};
  if (changes != nullptr && changes->Available()) fds[1].fd = static_cast<int>(changes->Waitable());
  const timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000L};
  ppoll(fds, 2, timeout == kForever ? nullptr : &wait, &g_previous);
  char drain[64];
  while (read(g_read, drain, sizeof drain) > 0) {
  }
}

bool StopSignal::Received() { return g_received != 0; }

std::string StopSignal::ReceivedName() {
  return g_received == 0 ? "" : std::string("SIG") + sigabbrev_np(g_received);
}

}  // namespace ndcli
