// Network namespaces for tests: real links and addresses that a test may
// change freely without touching the machine's own.
//
// A NetNamespace is a named namespace ("ndtest-<pid>-<n>", unique per process
// and per fixture) with a loopback link and, on request, veth pairs whose
// inner end lives inside it. The destructor deletes the namespace, which
// deletes every link in it and with them the outer ends of the veth pairs, so
// nothing is left behind when a test fails. Namespaces left by a test process
// that died are removed by the next fixture that starts.
//
// Threading: the namespace commands (`ip -n NAME ...`) may be run from any
// thread. A thread sees a namespace's links and addresses only after it has
// entered it: RunInside runs a function on a thread of its own that has, and
// EnterOnThisThread moves a thread the test owns (never the main thread, which
// must stay in the root namespace for the other tests of the process).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace ndtest {

// Namespaces, veth pairs and raw sockets need root.
bool IsRoot();

#define NDTEST_SKIP_UNLESS_ROOT()                                                   \
  do {                                                                             \
    if (!::ndtest::IsRoot()) GTEST_SKIP() << "needs root: network namespaces";     \
  } while (0)

// Runs a program (no shell) and answers its exit status (-1 when it could not
// be run or did not exit normally). Standard output is discarded unless
// `output` is given, which receives it.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

struct VethPair {
  std::string outer;  // the end in the namespace of the creator
  std::string inner;  // the end inside the NetNamespace
};

class NetNamespace {
 public:
  // Creates the namespace and brings its loopback link up. Throws
  // std::runtime_error when it cannot (not root, no ip command).
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return m_strName; }

  // Adds a veth pair with unique names, the inner end moved into this
  // namespace. Both ends stay down until SetLinkUp. Throws on failure.
  VethPair AddVeth();

  // `ip -n NAME <args>`; answers true when it succeeded. Failures print the
  // command on standard error.
  bool Ip(std::initializer_list<std::string> args) const;
  bool Ip(const std::vector<std::string>& args) const;
  // Several commands in one `ip -batch` run (one line each, without "ip").
  bool IpBatch(const std::vector<std::string>& lines) const;

  // Shorthands of Ip for links inside the namespace. `cidr` as "10.1.0.1/24".
  bool SetLinkUp(const std::string& device, bool up) const;
  // The kernel gives or takes a link's carrier a moment after the command
  // that changed it returns: waits (bounded) until `device` has a carrier,
  // or has none.
  bool WaitForCarrier(const std::string& device, bool carrier, int timeoutMs = 5000) const;
  bool AddAddress(const std::string& device, const std::string& cidr) const;
  bool RemoveAddress(const std::string& device, const std::string& cidr) const;

  // Adds a veth pair whose far end stays down, gives its inner end `cidr`
  // and brings it up, and gives `dropped` (an address of that subnet) a
  // permanent neighbour entry: whatever is sent to `dropped` leaves through
  // the link and is lost, with no address resolution or error that would end
  // an attempt early. Answers false (the command on standard error) when a
  // step failed.
  bool AddBlackHole(const std::string& cidr, const std::string& dropped);

  // Runs fn on a new thread that entered this namespace, and waits for it.
  // Exceptions of fn are passed on to the caller. Throws when the thread
  // cannot enter the namespace.
  void RunInside(const std::function<void()>& fn) const;
  // Moves the calling thread into this namespace. False on failure.
  bool EnterOnThisThread() const;

 private:
  std::string m_strName;
  int m_nNextVeth = 0;
};

}  // namespace ndtest
