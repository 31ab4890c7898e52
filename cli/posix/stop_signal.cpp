// SIGINT, SIGTERM and SIGHUP: blocked in every thread of the command (the
// module's threads inherit the mask and never take them) and taken by a
// listener thread of their own with sigwait, which works whatever mask or
// disposition the command was started with (but SIGHUP that the command
// was started ignoring, as nohup does, stays ignored). The first request
// writes one byte to a pipe that the main thread polls, together with the
// bytes of Wake (and the address-change socket, whose messages are left for
// AddressChanges::Take); a second one, or any once the main thread's
// shutdown began, ends the process at once, and with it the process group
// of watch --exec's programs.
#include "stop_signal.h"

#include "address_changes.h"
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace ndcli {

namespace {

std::atomic<int> g_received{0};
std::atomic<bool> g_ending{false};
std::atomic<bool> g_outputClosed{false};
std::atomic<int> g_secondStatus{-1};  // -1 until the shutdown began
bool g_hangupIgnored = false;          // as the command started (nohup): it stays so
int g_read = -1;
int g_write = -1;
std::thread g_listener;

sigset_t Stops() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  return stops;
}

void Poke() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(g_write, &byte, 1);
}

// `second`: the request is not the first; else the shutdown began for
// another reason (wait's time-out or event, lost output).
[[noreturn]] void EndAtOnce(int signal, bool second) {
  KillStartedPrograms();
  const std::string line = std::string("netdetect: ") + (second ? "second SIG" : "SIG") + sigabbrev_np(signal) +
                           (second ? "" : " while stopping") +
                           ": ending at once, without waiting for the probe under way or unloading the module\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
  const int status = g_secondStatus.load();
  _exit(status >= 0 ? status : kExitEndedAtOnce);
}

void Listen() {
  const sigset_t stops = Stops();
  for (;;) {
    int signal = 0;
    if (sigwait(&stops, &signal) != 0) continue;
    if (g_ending.load()) return;
    // Linux queues a blocked signal even while it is ignored.
    if (signal == SIGHUP && g_hangupIgnored) continue;
    int none = 0;
    const bool first = g_received.compare_exchange_strong(none, signal);
    if (first && g_secondStatus.load() < 0) {
      Poke();
    } else {
      EndAtOnce(signal, !first);
    }
  }
}

// The signals must not be ignored, or they are discarded instead of
// waiting for sigwait; blocked everywhere, this handler never runs.
void Unused(int) {}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (!g_hangupIgnored) sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  g_read = fds[0];
  g_write = fds[1];
  g_ending = false;
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  g_hangupIgnored = hangup.sa_handler == SIG_IGN;
  const sigset_t stops = Stops();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  SetAction(Unused);
  g_listener = std::thread(Listen);
}

StopSignal::~StopSignal() {
  g_ending = true;
  pthread_kill(g_listener.native_handle(), SIGTERM);  // taken by its sigwait
  g_listener.join();
  // The stop signals stay blocked (and pending, if they come): a request
  // after the shutdown has nothing left to stop, and must not turn the
  // command's status into a death by signal in its last moments.
  SetAction(SIG_DFL);
  close(g_write);
  close(g_read);
  g_write = -1;
  g_read = -1;
  g_secondStatus = -1;
}

void StopSignal::Wake() { Poke(); }

void StopSignal::EndAtSecondRequest(int status) { g_secondStatus = status; }

void StopSignal::Wait(std::chrono::milliseconds timeout, const AddressChanges* changes) {
  // Standard output with no events asked: a pipe whose reader went away
  // reports POLLERR, a terminal hung up POLLHUP; files never report.
  pollfd fds[3] = {{g_read, POLLIN, 0}, {-1, POLLIN, 0}, {g_outputClosed.load() ? -1 : STDOUT_FILENO, 0, 0}};
  if (changes != nullptr && changes->Available()) fds[1].fd = static_cast<int>(changes->Waitable());
  const timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1000000L};
  ppoll(fds, 3, timeout == kForever ? nullptr : &wait, nullptr);
  if (fds[2].revents & (POLLERR | POLLHUP)) g_outputClosed = true;
  char drain[64];
  while (read(g_read, drain, sizeof drain) > 0) {
  }
}

bool StopSignal::Received() { return g_received.load() != 0; }

bool StopSignal::OutputClosed() { return g_outputClosed.load(); }

std::string StopSignal::ReceivedName() {
  const int signal = g_received.load();
  return signal == 0 ? "" : std::string("SIG") + sigabbrev_np(signal);
}

}  // namespace ndcli
