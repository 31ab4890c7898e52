// The host's records: its table of operations on the shared layouts, the
// descriptor handler, and reference counts that free a host record exactly
// once and never free a record the module lent.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/records.h>

#include "host/host.h"

namespace {

using namespace hostapi;

// Goes through the root's table slot, as a module would, instead of calling a Host method. The
// cast to T is unchecked, so T must be the layout that belongs to id, or tRecordHead, with which
// the first test reads the start of each kind of record.
template <typename T>
T* Create(ndhost::Host& host, tDWORD id) {
  void* record = nullptr;
  EXPECT_EQ(Slot<tCreateSerializable>(host.root(), kRootCreateSerializable)(host.root(), id, &record), errOK);
  return static_cast<T*>(record);
}

// Gives up one reference, not necessarily the record: after Create and one AddRef it takes two
// calls until the record is gone. The code is returned unchecked because one test expects the
// release of an unknown pointer to fail.
tERROR Destroy(ndhost::Host& host, void* record) {
  return Slot<tDestroySerializable>(host.root(), kRootDestroySerializable)(host.root(), record);
}
tERROR AddRef(ndhost::Host& host, void* record) {
  return Slot<tAddRefSerializable>(host.root(), kRootAddRefSerializable)(host.root(), record);
}
// The slot is taken from the target's own table, so the target must be a record whose table is
// filled in. One that carries the empty kModuleTable used further down has no function to call
// here.
tERROR CopyFrom(void* to, void* from, bool errorFlag, bool checkOnly) {
  return Slot<tSerCopyFrom>(to, kSerCopyFrom)(to, from, errorFlag, checkOnly);
}

TEST(HostRecords, TableAnswersIdsSizesAndBasedOn) {
  ndhost::Host host;
  struct Case {
    tDWORD id;
    tDWORD size;
  };
  // The sizes come from sizeof on the shared layouts, so a host that reports any other size for a
  // record disagrees with what the module compiles against.
  for (const Case c : {Case{SER_PROXY_ADDRESS, sizeof(tProxyAddress)},
                       Case{SER_PROXY_ADDRESS_REQUEST, sizeof(tProxyAddressRequest)},
                       Case{SER_INET_SERVER_URLS_REQUEST, sizeof(tInetServerUrlsRequest)}}) {
    auto* r = Create<tRecordHead>(host, c.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header, 1u);
    EXPECT_EQ(Slot<tSerGetSerId>(r, kSerGetSerId)(r), c.id);
    EXPECT_EQ(Slot<tSerGetSize>(r, kSerGetSize)(r), c.size);
    EXPECT_TRUE(Slot<tSerIsBasedOn>(r, kSerIsBasedOn)(r, c.id));
    EXPECT_TRUE(Slot<tSerIsBasedOn>(r, kSerIsBasedOn)(r, SER_ANY));
    // This is the negative check as well: the two request types must answer false to the proxy
    // address id, although they answered true to their own id and to SER_ANY.
    EXPECT_EQ(Slot<tSerIsBasedOn>(r, kSerIsBasedOn)(r, SER_PROXY_ADDRESS), c.id == SER_PROXY_ADDRESS);
    EXPECT_EQ(Destroy(host, r), errOK);
  }
  // A start value other than null gives the check below its meaning: a failed creation has to
  // overwrite the out pointer with null, not just leave it alone. The value is never dereferenced.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(Slot<tCreateSerializable>(host.root(), kRootCreateSerializable)(host.root(), 0xE2B90400, &none),
            errNOT_SUPPORTED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(host.recordStats().liveHostRecords, 0u);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostRecords, CopyOfARequestCreatesAndReleasesItsProxy) {
  ndhost::Host host;
  auto* source = Create<tProxyAddressRequest>(host, SER_PROXY_ADDRESS_REQUEST);
  auto* target = Create<tProxyAddressRequest>(host, SER_PROXY_ADDRESS_REQUEST);
  host.AssignString(source->url, "http://a.example/");
  // The request takes over the reference that Create returned, so no AddRef follows. Whatever the
  // field points at when the request is destroyed is released with it.
  source->proxy = Create<tProxyAddress>(host, SER_PROXY_ADDRESS);
  host.AssignString(source->proxy->host, "proxy.example");
  source->proxy->port = 3128;

  EXPECT_EQ(CopyFrom(target, source, false, true), errOK);  // check only
  EXPECT_EQ(target->proxy, nullptr);
  EXPECT_EQ(CopyFrom(target, source, false, false), errOK);
  EXPECT_EQ(host.ReadString(target->url), "http://a.example/");
  ASSERT_NE(target->proxy, nullptr);
  // If the copy shared the pointer, both requests would release the same record. The target needs
  // a proxy of its own, with its own copy of the host name.
  EXPECT_NE(target->proxy, source->proxy);
  EXPECT_EQ(host.ReadString(target->proxy->host), "proxy.example");
  EXPECT_EQ(target->proxy->port, 3128);
  // Two requests and two proxies: the proxy made by the test and the one made by the copy.
  EXPECT_EQ(host.recordStats().liveHostRecords, 4u);

  Destroy(host, source->proxy);
  // Destroy received only the pointer's value and cannot reset the field. Left as it was, the next
  // copy would read a freed record through it.
  source->proxy = nullptr;
  EXPECT_EQ(CopyFrom(target, source, false, false), errOK);  // a copy without proxy releases it
  EXPECT_EQ(target->proxy, nullptr);
  // The four records from before, less the source's proxy destroyed by the test and the target's
  // proxy released by the copy.
  EXPECT_EQ(host.recordStats().liveHostRecords, 2u);

  auto* address = Create<tProxyAddress>(host, SER_PROXY_ADDRESS);
  EXPECT_EQ(CopyFrom(address, source, false, false), errRECORD_MISMATCH);
  // The flag does not change the outcome, only the code that reports it: errRECORD_MISMATCH when
  // false, errRECORD_MISMATCH_ERROR when true.
  EXPECT_EQ(CopyFrom(address, source, true, false), errRECORD_MISMATCH_ERROR);
  EXPECT_EQ(Slot<tSerCopyTo>(source, kSerCopyTo)(source, address, true), errRECORD_MISMATCH_ERROR);
  for (void* r : {static_cast<void*>(source), static_cast<void*>(target), static_cast<void*>(address)})
    Destroy(host, r);
  EXPECT_EQ(host.recordStats().liveHostRecords, 0u);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostRecords, UrlVectorsCopyAndReset) {
  ndhost::Host host;
  auto* source = Create<tInetServerUrlsRequest>(host, SER_INET_SERVER_URLS_REQUEST);
  auto* target = Create<tInetServerUrlsRequest>(host, SER_INET_SERVER_URLS_REQUEST);
  const std::vector<std::string> urls{"http://one/", "http://two/", "http://three/"};
  ASSERT_EQ(host.AssignUrls(source->urls, urls), errOK);
  // usedBytes measures the array of string items in bytes. It is neither the number of items nor
  // the size of the characters behind them.
  EXPECT_EQ(source->urls.usedBytes, 3 * sizeof(tHostString));
  EXPECT_EQ(CopyFrom(target, source, false, false), errOK);
  EXPECT_EQ(host.ReadUrls(target->urls), urls);

  // An arbitrary mark shows that Reset empties the vector but leaves the header word alone. The
  // heap count at the end shows that Destroy still frees a record marked like this.
  target->head.header = 77;
  EXPECT_EQ(Slot<tSerReset>(target, kSerReset)(target), errOK);
  EXPECT_EQ(target->head.header, 77u);
  EXPECT_EQ(target->urls.items, nullptr);
  EXPECT_EQ(target->urls.usedBytes, 0u);
  Destroy(host, source);
  Destroy(host, target);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostRecords, DescriptorHandlerFinalisesAndInitialisesInPlace) {
  ndhost::Host host;
  const uintptr_t* descriptor = nullptr;
  auto find = Slot<tFindSerializableDescriptor>(host.root(), kRootFindSerializableDescriptor);
  EXPECT_EQ(find(host.root(), &descriptor, 0xE2B90400), errNOT_SUPPORTED);
  EXPECT_EQ(descriptor, nullptr);
  ASSERT_EQ(find(host.root(), &descriptor, SER_PROXY_ADDRESS), errOK);
  // The descriptor is an array of words, and this one holds the handler's address as an integer,
  // hence the cast before its slots can be called.
  auto* handler = reinterpret_cast<tIface*>(descriptor[kDescriptorHandlerWord]);

  // A record laid out by "the module": its own table word stays as it is.
  static const tFn kModuleTable[kSerSlotCount] = {};
  tProxyAddress record{};
  record.head = {kModuleTable, 1};
  host.AssignString(record.host, "proxy");
  record.port = 8080;
  // Finalize gives back what the fields own, here the text block, but not the record itself, which
  // lives on this test's stack.
  EXPECT_EQ(Slot<tHandlerFinalize>(handler, kHandlerFinalize)(handler, &record), errOK);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
  // Set to something other than zero so that the 0 expected below can only come from Init.
  record.port = 1;
  EXPECT_EQ(Slot<tHandlerInit>(handler, kHandlerInit)(handler, &record, 0), errOK);
  EXPECT_EQ(record.head.table, kModuleTable);
  EXPECT_EQ(record.host.text, nullptr);
  EXPECT_EQ(record.port, 0);
}

TEST(HostRecords, HostRecordsAreFreedExactlyOnce) {
  ndhost::Host host;
  auto* r = Create<tProxyAddress>(host, SER_PROXY_ADDRESS);
  host.AssignString(r->host, "h");
  EXPECT_EQ(AddRef(host, r), errOK);
  EXPECT_EQ(Destroy(host, r), errOK);
  EXPECT_EQ(host.recordStats().liveHostRecords, 1u);  // one holder left
  EXPECT_EQ(Destroy(host, r), errOK);
  const auto stats = host.recordStats();
  EXPECT_EQ(stats.liveHostRecords, 0u);
  // Freed counts records, not calls: two Destroy calls on one record with two holders make it 1.
  EXPECT_EQ(stats.freed, 1u);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
  EXPECT_EQ(Destroy(host, r), errPARAMETER_INVALID);  // a third time: unknown now
  EXPECT_EQ(host.recordStats().invalidReleases, 1u);
}

TEST(HostRecords, LentModuleRecordIsCountedButNeverFreed) {
  ndhost::Host host;
  static const tFn kModuleTable[kSerSlotCount] = {};
  tProxyAddress lent{};
  // The table holds only null entries, so a call through it could not succeed. The host must
  // manage with counting this record and use none of its functions.
  lent.head = {kModuleTable, 1};
  host.AssignString(lent.host, "kept by its owner");

  auto* request = Create<tProxyAddressRequest>(host, SER_PROXY_ADDRESS_REQUEST);
  EXPECT_EQ(AddRef(host, &lent), errOK);
  EXPECT_EQ(host.recordStats().lentRecords, 1u);
  request->proxy = &lent;
  EXPECT_EQ(Destroy(host, request), errOK);  // destroys its proxy reference too
  EXPECT_EQ(host.recordStats().lentRecords, 0u);
  EXPECT_EQ(host.ReadString(lent.host), "kept by its owner");
  EXPECT_EQ(host.recordStats().freed, 1u);  // the request only
  // The owner frees its own text. The host left the lent record's fields alone, so the block would
  // otherwise still be outstanding in the check below.
  host.ReleaseString(lent.host);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

TEST(HostRecords, RefusedHeapFailsCreation) {
  ndhost::Host host;
  host.heap().RefuseNth(1);
  void* record = nullptr;
  // Called directly on the host because the Create helper expects errOK and would report the
  // refusal as a test failure.
  EXPECT_EQ(host.CreateRecord(SER_PROXY_ADDRESS, &record), errNO_ROOM);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(host.recordStats().created, 0u);
}

}  // namespace
