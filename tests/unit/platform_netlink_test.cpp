// The rtnetlink decoder fed built bytes, and the dumps of the interface
// snapshot and the address table over one end of a socketpair whose other
// end answers each request with built messages.
#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../platform/src/linux/ip_addr_table.h"
#include "../../platform/src/linux/link_state.h"
#include "../../platform/src/linux/netlink_decoder.h"
#include "../../platform/src/linux/promised_change.h"

namespace {

using namespace win32::detail;
using Bytes = std::vector<unsigned char>;
using win32::MIB_IPADDRROW;

// ---- Built messages -------------------------------------------------------

void AppendAttribute(Bytes& msg, unsigned short type, const void* data, size_t size) {
  // The length field counts header and data without padding, while the space taken is rounded up
  // to 4. For "eth0" with its zero that is 4 + 5 = 9 in the field and 12 bytes in the message.
  rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(size)), type};
  const size_t at = msg.size();
  // The growth is filled with zeros, which covers the padding. The message must end on a 4-byte
  // boundary beforehand; Message and every earlier attribute leave it so.
  msg.resize(at + RTA_SPACE(size));
  std::memcpy(msg.data() + at, &attribute, sizeof attribute);
  std::memcpy(msg.data() + at + RTA_LENGTH(0), data, size);
}

// A message of `type` whose body is `body`, its length set once the
// attributes are in (Finish).
template <typename Body>
Bytes Message(uint16_t type, uint32_t seq, const Body& body, uint16_t flags = NLM_F_MULTI) {
  // Starts zeroed and padded, so the first attribute can follow directly. The length in the header
  // remains 0 until Finish sets it.
  Bytes msg(NLMSG_SPACE(sizeof body));
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  std::memcpy(msg.data(), &header, sizeof header);
  std::memcpy(msg.data() + NLMSG_HDRLEN, &body, sizeof body);
  return msg;
}

// Must come last, after the attributes, because the length is taken from the size of the bytes. An
// attribute added later would lie outside the message.
Bytes Finish(Bytes msg) {
  const auto length = static_cast<uint32_t>(msg.size());
  std::memcpy(msg.data(), &length, sizeof length);  // nlmsg_len is the first word
  return msg;
}

Bytes LinkMessage(uint32_t seq, int index, unsigned flags, unsigned short hwType,
                  const std::string& name, uint16_t msgFlags = NLM_F_MULTI) {
  ifinfomsg info{};
  info.ifi_index = index;
  info.ifi_flags = flags;
  info.ifi_type = hwType;
  Bytes msg = Message(RTM_NEWLINK, seq, info, msgFlags);
  // The extra byte carries the terminating zero, which belongs to the attribute.
  AppendAttribute(msg, IFLA_IFNAME, name.c_str(), name.size() + 1);
  return Finish(msg);
}

// The facts for one address message. They are given by position in the tests, so the order of the
// fields matters. Left out, the last three make a permanent IPv4 address without broadcast.
struct AddressFacts {
  int index;
  const char* local;  // null: no IFA_LOCAL
  const char* peer;   // null: no IFA_ADDRESS
  unsigned char prefix;
  const char* broadcast = nullptr;
  uint32_t flags = IFA_F_PERMANENT;
  unsigned char family = AF_INET;
};

// The result is in network byte order, the same as in the messages, so it can be compared with
// decoded values directly. A text that is no address fails the test but does not stop it.
uint32_t Ip(const char* text) {
  in_addr address{};
  EXPECT_EQ(1, inet_pton(AF_INET, text, &address)) << text;
  return address.s_addr;
}

Bytes AddressMessage(uint32_t seq, const AddressFacts& facts) {
  ifaddrmsg ifa{};
  ifa.ifa_family = facts.family;
  ifa.ifa_prefixlen = facts.prefix;
  // This header field has 8 bits only, so the whole 32-bit set also goes in as IFA_FLAGS below.
  ifa.ifa_flags = static_cast<unsigned char>(facts.flags);
  ifa.ifa_index = static_cast<unsigned>(facts.index);
  Bytes msg = Message(RTM_NEWADDR, seq, ifa);
  // A null text adds no attribute at all, which is how a message without a peer, local or
  // broadcast address is built.
  auto add = [&msg](unsigned short type, const char* text) {
    if (text == nullptr) return;
    const uint32_t address = Ip(text);
    AppendAttribute(msg, type, &address, sizeof address);
  };
  add(IFA_ADDRESS, facts.peer);
  add(IFA_LOCAL, facts.local);
  add(IFA_BROADCAST, facts.broadcast);
  AppendAttribute(msg, IFA_FLAGS, &facts.flags, sizeof facts.flags);
  return Finish(msg);
}

Bytes Done(uint32_t seq) { return Finish(Message(NLMSG_DONE, seq, int32_t{0})); }
// An error message carries a negative errno, then the header of the request it answers, left
// zeroed here.
Bytes Error(uint32_t seq) { return Finish(Message(NLMSG_ERROR, seq, nlmsgerr{-EPERM, {}})); }

// Puts several messages into one receive. Finished messages have sizes that are multiples of 4, so
// each one starts aligned without further padding.
Bytes Join(const std::vector<Bytes>& messages) {
  Bytes all;
  for (const Bytes& msg : messages) all.insert(all.end(), msg.begin(), msg.end());
  return all;
}

// ---- The decoder ------------------------------------------------------------

netlink::Progress Feed(netlink::DumpDecoder& decoder, const Bytes& bytes) {
  // One call stands for one receive from the socket. The decoder keeps its state between calls.
  return decoder.Feed(bytes.data(), bytes.size());
}

TEST(NetlinkDecoder, DecodesLinksAndAddressesOfItsAnswerUntilDone) {
  netlink::Dumped dumped;
  // The decoder accepts sequence number 7 and appends what it reads to dumped.
  netlink::DumpDecoder decoder(7, dumped);
  const std::string longName(40, 'n');
  // No done message yet, so more is expected. The message with sequence 6 belongs to another
  // answer and is skipped, which is why two links are counted below and not three.
  EXPECT_EQ(netlink::Progress::kMore,
            Feed(decoder, Join({LinkMessage(7, 2, IFF_UP | IFF_RUNNING, ARPHRD_ETHER, "eth0"),
                                LinkMessage(6, 9, 0, ARPHRD_ETHER, "other-answer"),
                                LinkMessage(7, 3, IFF_POINTOPOINT, ARPHRD_PPP, longName)})));
  // The second receive continues the same dump, and its done message ends it.
  EXPECT_EQ(netlink::Progress::kDone,
            Feed(decoder, Join({AddressMessage(7, {2, "10.0.0.5", "10.0.0.5", 24, "10.0.0.255",
                                                   IFA_F_SECONDARY | IFA_F_PERMANENT}),
                                Done(7)})));
  EXPECT_FALSE(decoder.Interrupted());

  ASSERT_EQ(2u, dumped.links.size());
  EXPECT_EQ(2, dumped.links[0].index);
  EXPECT_EQ(unsigned{IFF_UP | IFF_RUNNING}, dumped.links[0].flags);
  EXPECT_EQ(ARPHRD_ETHER, dumped.links[0].hwType);
  EXPECT_STREQ("eth0", dumped.links[0].name);
  EXPECT_EQ(std::string(15, 'n'), dumped.links[1].name);  // cut to the kernel's limit

  ASSERT_EQ(1u, dumped.addresses.size());
  const netlink::Address& address = dumped.addresses[0];
  EXPECT_EQ(2, address.index);
  EXPECT_EQ(AF_INET, address.family);
  EXPECT_EQ(24, address.prefixLength);
  EXPECT_EQ(uint32_t{IFA_F_SECONDARY | IFA_F_PERMANENT}, address.flags);
  EXPECT_TRUE(address.hasLocal && address.hasAddress && address.hasBroadcast);
  EXPECT_EQ(Ip("10.0.0.5"), address.local);
  EXPECT_EQ(Ip("10.0.0.255"), address.broadcast);
}

TEST(NetlinkDecoder, AnInterruptedAnswerIsMarked) {
  netlink::Dumped dumped;
  netlink::DumpDecoder decoder(1, dumped);
  // The mark sits on the link message and not on the done message. The dump still counts as done,
  // so a caller has to ask Interrupted as well before using the result.
  EXPECT_EQ(
      netlink::Progress::kDone,
      Feed(decoder, Join({LinkMessage(1, 2, 0, ARPHRD_ETHER, "eth0", NLM_F_MULTI | NLM_F_DUMP_INTR),
                          Done(1)})));
  EXPECT_TRUE(decoder.Interrupted());
}

TEST(NetlinkDecoder, AnAttributeThatOverrunsItsMessageEndsTheAttributesNotTheAnswer) {
  Bytes link = LinkMessage(1, 4, 0, ARPHRD_ETHER, "eth0");
  // The name attribute claims more bytes than the message holds.
  const unsigned short tooLong = 200;
  // The first attribute begins right after the padded link header, and its length is its first
  // field, so this overwrites the true 9. The message's own length is untouched, so the done
  // message behind it is still found.
  std::memcpy(link.data() + NLMSG_SPACE(sizeof(ifinfomsg)), &tooLong, sizeof tooLong);
  netlink::Dumped dumped;
  netlink::DumpDecoder decoder(1, dumped);
  EXPECT_EQ(netlink::Progress::kDone, Feed(decoder, Join({link, Done(1)})));
  // The link is kept with the facts from its fixed part; just the name is missing.
  ASSERT_EQ(1u, dumped.links.size());
  EXPECT_EQ(4, dumped.links[0].index);
  EXPECT_STREQ("", dumped.links[0].name);
}

// A notice as a subscription receives it: of `type`, sequence number 0.
Bytes AsNotice(Bytes msg, uint16_t type, unsigned char family = AF_UNSPEC) {
  nlmsghdr header;
  std::memcpy(&header, msg.data(), sizeof header);
  header.nlmsg_type = type;
  header.nlmsg_flags = 0;
  std::memcpy(msg.data(), &header, sizeof header);
  msg[NLMSG_HDRLEN] = family;  // ifi_family and ifa_family come first in their bodies
  return msg;
}

TEST(NetlinkDecoder, DecodesTheLinkAndAddressNoticesOfAReceiveAndSkipsTheRest) {
  const Bytes route = Finish(Message(RTM_NEWROUTE, 0, rtmsg{}, 0));
  const Bytes bytes = Join({
      AsNotice(LinkMessage(0, 2, IFF_UP, ARPHRD_ETHER, "eth0"), RTM_NEWLINK),
      route,
      AsNotice(LinkMessage(0, 3, 0, ARPHRD_ETHER, "port0"), RTM_DELLINK, AF_BRIDGE),
      AsNotice(AddressMessage(0, {2, "10.0.0.5", "10.0.0.5", 24}), RTM_DELADDR, AF_INET),
  });
  std::vector<netlink::Notice> notices;
  ASSERT_TRUE(netlink::DecodeNotices(bytes.data(), bytes.size(), notices));
  ASSERT_EQ(3u, notices.size());
  EXPECT_EQ(RTM_NEWLINK, notices[0].type);
  EXPECT_EQ(2, notices[0].link.index);
  EXPECT_EQ(unsigned{IFF_UP}, notices[0].link.flags);
  EXPECT_EQ(AF_UNSPEC, notices[0].link.family);
  EXPECT_EQ(RTM_DELLINK, notices[1].type);
  EXPECT_EQ(AF_BRIDGE, notices[1].link.family);
  EXPECT_EQ(RTM_DELADDR, notices[2].type);
  EXPECT_EQ(Ip("10.0.0.5"), notices[2].address.local);

  Bytes cut = AsNotice(LinkMessage(0, 2, IFF_UP, ARPHRD_ETHER, "eth0"), RTM_NEWLINK);
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(netlink::DecodeNotices(cut.data(), cut.size(), notices)) << "a notice cut short";
}

// The kernel's own notices are made in the namespace tests
// (platform_addr_change_test.cpp); here the kinds Linux makes only on some
// machines (bridge ports) beside those of every machine.
TEST(PromisedChange, CountsAddressesLinksAddedOrRemovedAndUpOrRunningOnly) {
  netlink::Link eth;
  eth.index = 2;
  eth.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  const PromisedChange filter({eth});
  auto link = [](uint16_t type, int index, unsigned flags, unsigned char family = AF_UNSPEC) {
    netlink::Notice notice;
    notice.type = type;
    notice.link.index = index;
    notice.link.flags = flags;
    notice.link.family = family;
    return notice;
  };
  auto address = [](uint16_t type, unsigned char family) {
    netlink::Notice notice;
    notice.type = type;
    notice.address.family = family;
    return notice;
  };
  const struct {
    const char* what;
    netlink::Notice notice;
    bool promised;
  } cases[] = {
      {"IPv4 address added", address(RTM_NEWADDR, AF_INET), true},
      {"IPv4 address removed", address(RTM_DELADDR, AF_INET), true},
      {"IPv6 address added", address(RTM_NEWADDR, AF_INET6), false},
      {"link added", link(RTM_NEWLINK, 7, IFF_UP), true},
      {"link removed", link(RTM_DELLINK, 2, eth.flags), true},
      {"link down", link(RTM_NEWLINK, 2, IFF_RUNNING), true},
      {"link stops running", link(RTM_NEWLINK, 2, IFF_UP), true},
      {"link the same", link(RTM_NEWLINK, 2, eth.flags), false},
      {"promiscuous, lower layer down", link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING | IFF_PROMISC), false},
      {"bridge port added", link(RTM_NEWLINK, 7, IFF_UP, AF_BRIDGE), false},
      {"bridge port removed", link(RTM_DELLINK, 2, eth.flags, AF_BRIDGE), false},
      {"a route", link(RTM_NEWROUTE, 7, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.promised, filter.Promised(c.notice)) << c.what;
}

// One broken receive: a text that becomes the test's name, and a function that builds the bytes
// when the test runs.
struct BrokenReceive {
  const char* what;
  std::function<Bytes()> bytes;
};

class NetlinkDecoderFails : public ::testing::TestWithParam<BrokenReceive> {};

TEST_P(NetlinkDecoderFails, OnBytesThatAreNoAnswer) {
  netlink::Dumped dumped;
  netlink::DumpDecoder decoder(1, dumped);
  EXPECT_EQ(netlink::Progress::kFailed, Feed(decoder, GetParam().bytes()));
}

INSTANTIATE_TEST_SUITE_P(Receives, NetlinkDecoderFails,
                         ::testing::Values(BrokenReceive{"an error message",
                                                         [] { return Error(1); }},
                                           BrokenReceive{"a header cut short",
                                                         [] {
                                                           Bytes msg = LinkMessage(1, 2, 0, 0, "a");
                                                           // 10 bytes are fewer than the 16 of a message
                                                           // header.
                                                           msg.resize(10);
                                                           return msg;
                                                         }},
                                           BrokenReceive{"a length past the receive",
                                                         [] {
                                                           Bytes msg = LinkMessage(1, 2, 0, 0, "a");
                                                           // The header still states the full 40 bytes, but
                                                           // only 36 arrive.
                                                           msg.resize(msg.size() - 4);
                                                           return msg;
                                                         }},
                                           BrokenReceive{"a length shorter than a header",
                                                         [] {
                                                           Bytes msg = Done(1);
                                                           // A message includes its header, so a length under
                                                           // 16 is impossible. A reader that stepped by it
                                                           // would land inside the same header.
                                                           const uint32_t length = 8;
                                                           std::memcpy(msg.data(), &length,
                                                                       sizeof length);
                                                           return msg;
                                                         }}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "a header cut short" becomes "a_header_cut_short".
                           std::string name = info.param.what;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---- The dumps over a socketpair -------------------------------------------

// The kernel's end: answers each request, in order, with the datagrams that
// `answers` builds for its sequence number, then shuts its end, so that a
// reader that asks for more fails instead of waiting. Closing the reader's
// end ends it early.
class FakeKernel {
 public:
  using Answer = std::function<std::vector<Bytes>(uint32_t seq)>;

  explicit FakeKernel(std::vector<Answer> answers) {
    int ends[2];
    // Sequenced packets keep message boundaries as netlink does: one send arrives as one receive.
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends));
    m_nReader = ends[0];
    m_nKernel = ends[1];
    // Started last, when both ends are set, since the thread uses them at once. It owns the
    // answers but reaches the members through this, so the object must stay where it is.
    m_Thread = std::thread([this, answers = std::move(answers)] { Serve(answers); });
  }
  ~FakeKernel() {
    // The order matters. Closing the reader's end makes a waiting recv or send return, so the join
    // can finish. The thread uses the other end until then, so that one is closed last.
    close(m_nReader);
    m_Thread.join();
    close(m_nKernel);
  }

  // The descriptor stays owned by this object, which closes it.
  int fd() const { return m_nReader; }
  // The requests' types, read after the reader returned.
  std::vector<uint16_t> RequestTypes() const { return m_vecRequestTypes; }

 private:
  void Serve(const std::vector<Answer>& answers) {
    for (const Answer& answer : answers) {
      unsigned char request[256];
      if (recv(m_nKernel, request, sizeof request, 0) <= 0) return;
      nlmsghdr header;
      std::memcpy(&header, request, sizeof header);
      // Noted before the answer goes out, so the list is complete once the reader has its last
      // answer.
      m_vecRequestTypes.push_back(header.nlmsg_type);
      for (const Bytes& datagram : answer(header.nlmsg_seq)) {
        // Without the flag, sending to a closed reader would raise SIGPIPE and end the whole test
        // program.
        if (send(m_nKernel, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) return;
      }
    }
    shutdown(m_nKernel, SHUT_RDWR);
  }

  int m_nReader = -1;
  int m_nKernel = -1;
  std::vector<uint16_t> m_vecRequestTypes;  // written by the thread, read after the reader
  std::thread m_Thread;
};

// Splits the link dump over two datagrams, with the done message in the second, so a reader has to
// receive twice. When asked, the interrupted mark goes on the link messages.
FakeKernel::Answer Links(bool interrupted = false) {
  return [interrupted](uint32_t seq) {
    const uint16_t flags = NLM_F_MULTI | (interrupted ? NLM_F_DUMP_INTR : 0);
    return std::vector<Bytes>{
        Join(
            {LinkMessage(seq, 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, ARPHRD_LOOPBACK, "lo", flags),
             LinkMessage(seq, 2, IFF_UP | IFF_RUNNING, ARPHRD_ETHER, "eth0", flags)}),
        Join(
            {LinkMessage(seq, 3, IFF_UP | IFF_POINTOPOINT, ARPHRD_PPP, "ppp0", flags), Done(seq)})};
  };
}

// The address of eth0 can be chosen, so that a test can tell one reading from another. Only the
// pointer is kept, so the text must outlive the answer; string literals do.
FakeKernel::Answer Addresses(const char* ethAddress = "192.168.1.7") {
  return [ethAddress](uint32_t seq) {
    return std::vector<Bytes>{
        Join({AddressMessage(seq, {1, "127.0.0.1", "127.0.0.1", 8}),
              AddressMessage(seq, {2, ethAddress, ethAddress, 24, "192.168.1.255",
                                   IFA_F_SECONDARY | IFA_F_PERMANENT}),
              AddressMessage(seq, {3, "10.1.0.1", "10.1.0.2", 32, nullptr, 0}), Done(seq)})};
  };
}

TEST(NetlinkDumps, LinksCarryWhetherTheyHaveIpv4FromBothDumps) {
  // The address dump mentions index 2 alone, so eth0 is the one link that may come out with IPv4.
  FakeKernel kernel(
      {Links(), [](uint32_t seq) {
         return std::vector<Bytes>{
             Join({AddressMessage(seq, {2, "192.168.1.7", "192.168.1.7", 24}), Done(seq)})};
       }});
  LinkList links;
  ASSERT_TRUE(ReadLinks(kernel.fd(), &links));
  // One read makes two requests on the same socket, links first and addresses second.
  EXPECT_EQ((std::vector<uint16_t>{RTM_GETLINK, RTM_GETADDR}), kernel.RequestTypes());
  ASSERT_EQ(3u, links.size());
  EXPECT_STREQ("lo", links[0].name);
  EXPECT_FALSE(links[0].hasIpv4);
  EXPECT_TRUE(links[1].hasIpv4);
  EXPECT_TRUE(links[1].IsEthernetLike() && links[1].IsUpAndRunning());
  EXPECT_FALSE(links[2].hasIpv4);
  EXPECT_TRUE(links[2].IsPointToPoint());
}

TEST(NetlinkDumps, AddressRowsTakeOursOnPointToPointAndTheKernelsFlags) {
  FakeKernel kernel({Links(), Addresses()});
  std::vector<MIB_IPADDRROW> rows;
  ASSERT_TRUE(ReadIpAddrRows(kernel.fd(), rows));
  ASSERT_EQ(3u, rows.size());

  EXPECT_EQ(Ip("192.168.1.7"), rows[1].dwAddr);
  EXPECT_EQ(2u, rows[1].dwIndex);
  // The mask comes from the prefix length: 24 leading one bits give 255.255.255.0.
  EXPECT_EQ(Ip("255.255.255.0"), rows[1].dwMask);
  EXPECT_EQ(1u, rows[1].dwBCastAddr);
  EXPECT_EQ(65535u, rows[1].dwReasmSize);
  EXPECT_EQ(0, rows[1].wType);  // secondary, permanent, its link running

  // ppp0: IFA_LOCAL is ours, IFA_ADDRESS the peer; not permanent, and its
  // link is up without carrier.
  EXPECT_EQ(Ip("10.1.0.1"), rows[2].dwAddr);
  EXPECT_EQ(Ip("255.255.255.255"), rows[2].dwMask);
  EXPECT_EQ(win32::MIB_IPADDR_PRIMARY | win32::MIB_IPADDR_DYNAMIC | win32::MIB_IPADDR_DISCONNECTED,
            rows[2].wType);
}

TEST(NetlinkDumps, AnInterruptedReadingIsReadAgainAndTheCleanOneKept) {
  // Four answers for two readings of two dumps each. Only the first link dump is marked, and the
  // two address dumps differ in the last number, so the 8 below shows which reading was kept.
  FakeKernel kernel(
      {Links(/*interrupted=*/true), Addresses("192.168.1.7"), Links(), Addresses("192.168.1.8")});
  std::vector<MIB_IPADDRROW> rows;
  ASSERT_TRUE(ReadIpAddrRows(kernel.fd(), rows));
  // Both dumps are asked for again, not just the interrupted one.
  EXPECT_EQ(4u, kernel.RequestTypes().size());
  // Three rows and not six: nothing from the first reading is left in the result.
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(Ip("192.168.1.8"), rows[1].dwAddr);
}

TEST(NetlinkDumps, AnErrorAnswerOrAClosedKernelFailsTheRead) {
  {
    // The link dump succeeds and the address dump is refused. Half a reading is not enough, so the
    // whole read fails.
    FakeKernel kernel({Links(), [](uint32_t seq) { return std::vector<Bytes>{Error(seq)}; }});
    std::vector<MIB_IPADDRROW> rows;
    EXPECT_FALSE(ReadIpAddrRows(kernel.fd(), rows));
  }
  {
    FakeKernel kernel({Links()});  // answers the link dump, then is gone
    LinkList links;
    // ReadLinks needs the address dump too, to tell which links have IPv4, so it fails although
    // the links themselves arrived.
    EXPECT_FALSE(ReadLinks(kernel.fd(), &links));
  }
}

}  // namespace
