// The three serializable records: their table, the copy frame and its error
// codes, the request's ownership of its proxy record, Reset, and destruction
// by the module.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "hostcalls/host_calls.h"
#include "hosttypes/records.h"
#include "hosttypes_fixture.h"

namespace {

using hostapi::tDWORD;
using hostapi::tERROR;

// Checks the three serializable records through their function tables, reached by the ser::
// helpers or by slot, against a test host that counts created, freed and lent records. A copy
// first compares record ids, then takes over the fields; a request's proxy is a record of its own,
// created and released through the host. Reset asks the root object for the descriptor of the
// record's id and lets the handler found there finalise and initialise the record. Tests that
// replace the root object put the host's own back before they end.
constexpr tDWORD kProxyId = hostapi::SER_PROXY_ADDRESS;
constexpr tDWORD kRequestId = hostapi::SER_PROXY_ADDRESS_REQUEST;
constexpr tDWORD kUrlsId = hostapi::SER_INET_SERVER_URLS_REQUEST;

// The two helpers differ in who ends the record's life. One from HostProxy counts as a live host
// record until DestroyRecord, or until the request holding it lets go. One passed to Lend stays
// the test's memory; the request's release merely ends the loan.
class RecordsTest : public HostTypesTest {
 protected:
  // A proxy record that the host creates, filled.
  cProxyAddress* HostProxy(const std::string& host, uint16_t port) {
    void* record = nullptr;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a pointer.
    EXPECT_EQ(m_Host.CreateRecord(kProxyId, &record), 0);
    auto* proxy = static_cast<cProxyAddress*>(record);
    Set(proxy->m_strHost, host);
    proxy->m_nPort = port;
    return proxy;
  }
  // Lends a record of the test's own to the host, as a caller does before
  // storing it in a request.
  void Lend(cProxyAddress& proxy) { ASSERT_EQ(m_Host.AddRefRecord(&proxy), 0); }
};

TEST_F(RecordsTest, ARecordTheModuleBuildsStartsEmpty) {
  cProxyAddress proxy;
  cProxyAddressRequest request;
  cInetServerUrlsRequest urls;
  EXPECT_EQ(proxy.m_pTable, SerializableTable<cProxyAddress>::Get());
  EXPECT_EQ(request.m_pTable, SerializableTable<cProxyAddressRequest>::Get());
  EXPECT_EQ(urls.m_pTable, SerializableTable<cInetServerUrlsRequest>::Get());
  // The header belongs to the common base, so one loop over base pointers covers all three types.
  for (const cSerializable* head : {static_cast<cSerializable*>(&proxy),
                                    static_cast<cSerializable*>(&request),
                                    static_cast<cSerializable*>(&urls)}) {
    EXPECT_EQ(head->m_dwHeader, 1u);
  }
  EXPECT_EQ(proxy.m_strHost.m_pText, nullptr);
  EXPECT_EQ(proxy.m_strHost.m_nLength, 0u);
  EXPECT_EQ(request.m_strUrl.m_pText, nullptr);
  EXPECT_EQ(request.m_pProxy, nullptr);
  EXPECT_EQ(urls.m_vecUrls.m_pItems, nullptr);
  EXPECT_EQ(urls.m_vecUrls.m_nUsedBytes, 0u);
}

TEST_F(RecordsTest, TableAnswersIdSizeAndBasedOn) {
  cProxyAddress proxy;
  cProxyAddressRequest request;
  cInetServerUrlsRequest urls;
  struct Case {
    void* record;
    tDWORD id;
    tDWORD size;
  };
  // The expected sizes come from sizeof, so they follow the pointer width of the build.
  const Case cases[] = {{&proxy, kProxyId, sizeof(cProxyAddress)},
                        {&request, kRequestId, sizeof(cProxyAddressRequest)},
                        {&urls, kUrlsId, sizeof(cInetServerUrlsRequest)}};
  // The literal sizes hold for 4-byte pointers; a field added or reordered with different padding
  // shows up here, where sizeof on both sides would still agree.
  if constexpr (sizeof(void*) == 4) {
    EXPECT_EQ(cases[0].size, 24u);
    EXPECT_EQ(cases[1].size, 24u);
    EXPECT_EQ(cases[2].size, 20u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    EXPECT_EQ(ser::GetSerId(c.record), c.id);
    EXPECT_EQ(hostapi::Slot<hostapi::tSerGetSize>(c.record, hostapi::kSerGetSize)(c.record), c.size);
    // Each record is tried with all three ids, the wildcard and 0. It must accept its own id and
    // SER_ANY and turn down the rest, so a proxy record is not based on the request id.
    for (tDWORD id : {kProxyId, kRequestId, kUrlsId, hostapi::SER_ANY, tDWORD{0}}) {
      EXPECT_EQ(ser::IsBasedOn(c.record, id), id == c.id || id == hostapi::SER_ANY)
          << std::hex << id;
    }
    using tZero = tDWORD (*)(void*);
    using tNothing = void (*)(void*);
    // These slots take just the record and must answer 0.
    for (unsigned slot : {5u, 10u, 11u}) {
      EXPECT_EQ(hostapi::Slot<tZero>(c.record, slot)(c.record), 0u) << "slot " << slot;
    }
    // Nothing is returned to compare here; the calls show that the slots are filled and can be
    // called on each record.
    for (unsigned slot : {6u, 8u, 9u}) hostapi::Slot<tNothing>(c.record, slot)(c.record);
  }
}

TEST_F(RecordsTest, CopyFromARecordOfAnotherIdFailsAndChangesNothing) {
  cProxyAddress proxy;
  Set(proxy.m_strHost, "old");
  proxy.m_nPort = 80;
  cProxyAddressRequest request;
  Set(request.m_strUrl, "http://u");
  cInetServerUrlsRequest urls;
  Set(urls.m_vecUrls, {"http://a"});

  struct Case {
    void* destination;
    void* source;
  };
  // Four pairs with three calls each: the third argument selects which mismatch code comes back,
  // and the fourth, check only, makes no difference to it.
  for (const Case& c : {Case{&proxy, &request}, Case{&proxy, &urls}, Case{&request, &proxy},
                        Case{&urls, &request}}) {
    EXPECT_EQ(ser::CopyFrom(c.destination, c.source, false, false), hostapi::errRECORD_MISMATCH);
    EXPECT_EQ(ser::CopyFrom(c.destination, c.source, true, false),
              hostapi::errRECORD_MISMATCH_ERROR);
    EXPECT_EQ(ser::CopyFrom(c.destination, c.source, true, true),
              hostapi::errRECORD_MISMATCH_ERROR);
  }
  // Read after all twelve calls, so a partial copy by any of them would show.
  EXPECT_EQ(Read(proxy.m_strHost), "old");
  EXPECT_EQ(proxy.m_nPort, 80);
  EXPECT_EQ(Read(request.m_strUrl), "http://u");
  EXPECT_EQ(Read(urls.m_vecUrls), (std::vector<std::string>{"http://a"}));
}

// The ids match and both fields differ, so a check that wrote either the host or the port would be
// noticed.
TEST_F(RecordsTest, CheckOnlyCopyAnswersZeroAndChangesNothing) {
  cProxyAddress destination, source;
  Set(destination.m_strHost, "old");
  destination.m_nPort = 80;
  Set(source.m_strHost, "new");
  source.m_nPort = 8080;
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, true), 0);
  EXPECT_EQ(Read(destination.m_strHost), "old");
  EXPECT_EQ(destination.m_nPort, 80);
}

TEST_F(RecordsTest, ProxyCopyTakesHostAndPortFromEitherSide) {
  cProxyAddress fromModule;
  Set(fromModule.m_strHost, "proxy.local");
  fromModule.m_nPort = 3128;
  // Never stored in a request, so nothing else releases it and the test has to destroy it at the
  // end.
  cProxyAddress* fromHost = HostProxy("host.side", 8080);

  cProxyAddress destination;
  EXPECT_EQ(ser::CopyFrom(&destination, &fromModule, false, false), 0);
  EXPECT_EQ(Read(destination.m_strHost), "proxy.local");
  EXPECT_EQ(destination.m_nPort, 3128);
  EXPECT_EQ(ser::CopyFrom(&destination, fromHost, false, false), 0);
  EXPECT_EQ(Read(destination.m_strHost), "host.side");
  EXPECT_EQ(destination.m_nPort, 8080);

  // And the host's record copies from the module's through its own table.
  EXPECT_EQ(ser::CopyTo(&fromModule, fromHost, false), 0);
  EXPECT_EQ(Read(fromHost->m_strHost), "proxy.local");
  EXPECT_EQ(fromHost->m_nPort, 3128);
  EXPECT_EQ(m_Host.DestroyRecord(fromHost), 0);
}

// CopyTo names the source first, the reverse of CopyFrom, and its last argument selects the
// mismatch code. With matching ids that argument has no effect: the last call passes true and
// still copies.
TEST_F(RecordsTest, CopyToARecordOfAnotherIdAnswersItsMismatch) {
  cProxyAddress proxy;
  cInetServerUrlsRequest urls;
  EXPECT_EQ(ser::CopyTo(&proxy, &urls, false), hostapi::errRECORD_MISMATCH);
  EXPECT_EQ(ser::CopyTo(&proxy, &urls, true), hostapi::errRECORD_MISMATCH_ERROR);
  cProxyAddress other;
  Set(proxy.m_strHost, "p");
  EXPECT_EQ(ser::CopyTo(&proxy, &other, true), 0);
  EXPECT_EQ(Read(other.m_strHost), "p");
}

// Through the module's calls and through a record's own table, as the host
// calls it: no record on either side is answered, never followed.
TEST_F(RecordsTest, CopyFromOrToNoRecordAnswersParameterInvalid) {
  cProxyAddress record;
  EXPECT_EQ(ser::CopyFrom(&record, nullptr, false, false), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(ser::CopyFrom(nullptr, &record, false, false), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(ser::CopyTo(&record, nullptr, true), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(ser::CopyTo(nullptr, &record, true), hostapi::errPARAMETER_INVALID);
  // Goes straight to the slot, past the ser:: helpers, so the null check has to exist in the
  // record's own function too.
  EXPECT_EQ(hostapi::Slot<hostapi::tSerCopyFrom>(&record, hostapi::kSerCopyFrom)(&record, nullptr,
                                                                                true, true),
            hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(hostapi::Slot<hostapi::tSerCopyTo>(&record, hostapi::kSerCopyTo)(&record, nullptr, false),
            hostapi::errPARAMETER_INVALID);
}

TEST_F(RecordsTest, RefusedStringInACopyKeepsTheOldTextAndStillSucceeds) {
  cProxyAddress destination, source;
  Set(destination.m_strHost, "old");
  Set(source.m_strHost, "a longer proxy name");
  source.m_nPort = 1080;
  // The host text is the one field that needs a block. The port is copied regardless, which leaves
  // the old text beside the new port 1080.
  m_Host.heap().RefuseNth(1);
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
  EXPECT_EQ(Read(destination.m_strHost), "old");
  EXPECT_EQ(destination.m_nPort, 1080);
}

// The copy makes the destination match a source without a proxy, so the held record must go back
// to the host, not just be forgotten: one freed, none live.
TEST_F(RecordsTest, RequestCopyWithoutProxyReleasesTheHeldOne) {
  cProxyAddressRequest destination, source;
  destination.m_pProxy = HostProxy("held", 1);
  Set(source.m_strUrl, "http://server/");
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
  EXPECT_EQ(destination.m_pProxy, nullptr);
  EXPECT_EQ(Read(destination.m_strUrl), "http://server/");
  EXPECT_EQ(m_Host.recordStats().freed, 1u);
  EXPECT_EQ(m_Host.recordStats().liveHostRecords, 0u);
}

TEST_F(RecordsTest, RequestCopyWithProxyCreatesOneThroughTheHost) {
  // Declared outside both scopes so that it outlives the source, whose destructor releases its
  // proxy.
  cProxyAddress lent;
  Set(lent.m_strHost, "proxy.local");
  lent.m_nPort = 3128;
  {
    cProxyAddressRequest source;
    // The loan must be registered before the pointer is stored. The request releases whatever it
    // holds, and the host would count a release of a record it was never lent as invalid.
    Lend(lent);
    source.m_pProxy = &lent;
    {
      cProxyAddressRequest destination;
      EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
      ASSERT_NE(destination.m_pProxy, nullptr);
      // Sharing the source's pointer would have two requests release one record; the destination
      // needs its own.
      EXPECT_NE(destination.m_pProxy, &lent);
      EXPECT_EQ(m_Host.recordStats().created, 1u);
      EXPECT_EQ(m_Host.recordStats().liveHostRecords, 1u);
      EXPECT_EQ(ser::GetSerId(destination.m_pProxy), kProxyId);
      EXPECT_EQ(Read(destination.m_pProxy->m_strHost), "proxy.local");
      EXPECT_EQ(destination.m_pProxy->m_nPort, 3128);

      // A proxy already held is copied into, not replaced.
      cProxyAddress* held = destination.m_pProxy;
      // Changes the source's proxy so that the second copy has something to carry over. The
      // pointer and the created count must stay the same while the port becomes 8080.
      lent.m_nPort = 8080;
      EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
      EXPECT_EQ(destination.m_pProxy, held);
      EXPECT_EQ(held->m_nPort, 8080);
      EXPECT_EQ(m_Host.recordStats().created, 1u);
    }
    // The destination's destruction gave the host's record back.
    EXPECT_EQ(m_Host.recordStats().liveHostRecords, 0u);
    EXPECT_EQ(m_Host.recordStats().freed, 1u);
  }
  // The source's destruction released the lent record to its owner intact.
  EXPECT_EQ(m_Host.recordStats().lentRecords, 0u);
  // The release was matched by the loan, and the text can still be read because the host did not
  // destroy a record it had not created.
  EXPECT_EQ(m_Host.recordStats().invalidReleases, 0u);
  EXPECT_EQ(Read(lent.m_strHost), "proxy.local");
}

TEST_F(RecordsTest, SourceProxyOfAnotherIdLeavesTheProxyAsItWas) {
  cInetServerUrlsRequest notAProxy;
  cProxyAddressRequest destination, source;
  destination.m_pProxy = HostProxy("keep", 1);
  cProxyAddress* held = destination.m_pProxy;
  // Puts a record of another type where a proxy is expected. The copy has to ask the record for
  // its id before it touches any proxy field.
  source.m_pProxy = reinterpret_cast<cProxyAddress*>(&notAProxy);
  // The nested mismatch does not fail the outer copy, and the proxy already held is neither
  // changed nor released.
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
  EXPECT_EQ(destination.m_pProxy, held);
  EXPECT_EQ(Read(held->m_strHost), "keep");
  source.m_pProxy = nullptr;  // never lent: not the request's to release
}

TEST_F(RecordsTest, ProxyTheHostCannotCreateLeavesTheRequestWithout) {
  // Declared before the requests, so it is destroyed after them and is still there when the source
  // releases it.
  cProxyAddress lent;
  Set(lent.m_strHost, "proxy.local");
  cProxyAddressRequest destination, source;
  Lend(lent);
  source.m_pProxy = &lent;
  m_Host.heap().RefuseNth(1);  // the record's own block (the URL is empty)
  // A proxy that cannot be created is left out and the copy still answers 0, so a caller that
  // needs the proxy has to look at the pointer.
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
  EXPECT_EQ(destination.m_pProxy, nullptr);
  EXPECT_EQ(m_Host.recordStats().created, 0u);
}

TEST_F(RecordsTest, UrlsRequestCopiesTheList) {
  cInetServerUrlsRequest destination, source;
  Set(destination.m_vecUrls, {"http://old"});
  Set(source.m_vecUrls, {"http://a", "http://b"});
  EXPECT_EQ(ser::CopyFrom(&destination, &source, false, false), 0);
  EXPECT_EQ(Read(destination.m_vecUrls), (std::vector<std::string>{"http://a", "http://b"}));

  // Refuses every request from here on, so the list's array cannot be taken. Assign reports that
  // as an error, but the record copy answers 0 and leaves the list empty.
  m_Host.heap().RefuseFrom(1);
  cInetServerUrlsRequest empty;
  EXPECT_EQ(ser::CopyFrom(&empty, &source, false, false), 0);
  m_Host.heap().AcceptAll();
  EXPECT_EQ(empty.m_vecUrls.Count(), 0u);
}

TEST_F(RecordsTest, ResetEmptiesTheFieldsThroughTheHostAndKeepsTheHeader) {
  cProxyAddress proxy;
  Set(proxy.m_strHost, "x");
  proxy.m_nPort = 5;
  // A value other than the 1 a new record starts with, so a header that was initialised again
  // would be noticed.
  proxy.m_dwHeader = 7;
  EXPECT_EQ(ser::Reset(&proxy), 0);
  EXPECT_EQ(proxy.m_dwHeader, 7u);
  EXPECT_EQ(proxy.m_strHost.m_pText, nullptr);
  EXPECT_EQ(proxy.m_nPort, 0);
  EXPECT_EQ(proxy.m_pTable, SerializableTable<cProxyAddress>::Get());

  cProxyAddressRequest request;
  Set(request.m_strUrl, "http://u");
  request.m_pProxy = HostProxy("p", 1);
  EXPECT_EQ(ser::Reset(&request), 0);
  // Resetting the request also releases the proxy it held, which the host's live count confirms.
  EXPECT_EQ(request.m_pProxy, nullptr);
  EXPECT_EQ(m_Host.recordStats().liveHostRecords, 0u);

  cInetServerUrlsRequest urls;
  Set(urls.m_vecUrls, {"a", "b"});
  EXPECT_EQ(ser::Reset(&urls), 0);
  EXPECT_EQ(urls.m_vecUrls.m_pItems, nullptr);
  // All three records are still alive at this point, so it was Reset, not their destructors, that
  // gave the blocks back.
  EXPECT_EQ(Heap().blocksOutstanding, 0u);
}

TEST_F(RecordsTest, ResetOfAnIdTheHostDoesNotKnowAnswersTheHostAndChangesNothing) {
  // A proxy record that names an id of its own.
  static constexpr tDWORD kUnknownId = 0x12345678;
  // A private copy of the proxy table with one slot replaced; the shared table stays as it is for
  // other records. It is declared before the record, so it is still valid when the record is
  // destroyed.
  hostapi::tFn table[hostapi::kSerSlotCount];
  std::memcpy(table, SerializableTable<cProxyAddress>::Get(), sizeof table);
  // The unary plus turns the lambda into a plain function pointer that can be cast. That works
  // because it captures nothing: the id is a static constant.
  table[hostapi::kSerGetSerId] =
      reinterpret_cast<hostapi::tFn>(+[](void*) -> tDWORD { return kUnknownId; });
  cProxyAddress proxy;
  Set(proxy.m_strHost, "x");
  proxy.m_pTable = table;
  const uintptr_t* descriptor = nullptr;
  // Asks the host directly first, so the test need not name the error: Reset must hand back the
  // same negative answer and leave the fields alone.
  const tERROR answer = host::FindSerializableDescriptor(m_Host.root(), &descriptor, kUnknownId);
  ASSERT_LT(answer, 0);
  EXPECT_EQ(ser::Reset(&proxy), answer);
  EXPECT_EQ(Read(proxy.m_strHost), "x");
}

TEST_F(RecordsTest, ResetWithoutRootObject) {
  cProxyAddress proxy;
  // Without a root object there is no one to ask for a descriptor, so Reset must answer before
  // following the pointer. The host's root is put back before the record and the fixture are
  // destroyed.
  SetRootObject(nullptr);
  EXPECT_EQ(ser::Reset(&proxy), hostapi::errNO_ROOT);
  SetRootObject(m_Host.root());
}

// A handler that writes the header in both calls: Reset still puts it back,
// and answers what the initialisation answered.
namespace clobbering {

// Differs from the 0 that Finalize answers, so the test can tell which of the two results Reset
// passed on.
constexpr tERROR kInitAnswer = 5;
// A log in decimal digits: every call multiplies by 10 and adds its own digit, 2 for Finalize and
// 1 for Init. Finalise then initialise gives 2, then 21; the reverse order would give 12, and a
// repeated call a third digit.
int g_calls = 0;

tERROR NDCALL Finalize(hostapi::tIface*, void* record) {
  static_cast<cSerializable*>(record)->m_dwHeader = 0xBAD1;
  g_calls = g_calls * 10 + 2;
  return 0;
}
tERROR NDCALL Init(hostapi::tIface*, void* record, tDWORD zero) {
  static_cast<cSerializable*>(record)->m_dwHeader = 0xBAD0 + zero;
  g_calls = g_calls * 10 + 1;
  return kInitAnswer;
}
// Init sits in the first slot and Finalize in the third. The one between is null, so Reset must
// not call it.
const hostapi::tFn kHandlerTable[hostapi::kHandlerSlotCount] = {
    reinterpret_cast<hostapi::tFn>(&Init), nullptr, reinterpret_cast<hostapi::tFn>(&Finalize)};
hostapi::tIface g_handler{kHandlerTable};
// The handler is the fifth initialiser, index 4, which has to match kDescriptorHandlerWord. Were
// that constant larger, the handler word would be zero.
uintptr_t g_descriptor[hostapi::kDescriptorHandlerWord + 1] = {
    0, 0, 0, 0, reinterpret_cast<uintptr_t>(&g_handler)};
tDWORD g_askedId = 0;

// Gives the same descriptor for any id and records the id asked for, so the test can check that
// Reset passed the record's own.
tERROR NDCALL FindDescriptor(hostapi::tRoot*, const uintptr_t** descriptor, tDWORD id) {
  g_askedId = id;
  *descriptor = g_descriptor;
  return 0;
}

}  // namespace clobbering

TEST_F(RecordsTest, ResetPutsTheHeaderBackWhateverTheHandlerWrites) {
  clobbering::g_calls = 0;
  clobbering::g_askedId = 0;
  // Every slot but one is null, so finding the descriptor is the one root function Reset can call
  // here.
  hostapi::tFn rootTable[hostapi::kRootSlotCount] = {};
  rootTable[hostapi::kRootFindSerializableDescriptor] =
      reinterpret_cast<hostapi::tFn>(&clobbering::FindDescriptor);
  hostapi::tRoot root{rootTable, m_Host.systemTable(), 0};
  cInetServerUrlsRequest urls;
  // Unlike both values the handler writes and the initial 1, so finding 42 afterwards means that
  // Reset saved and restored it.
  urls.m_dwHeader = 42;
  SetRootObject(&root);
  EXPECT_EQ(ser::Reset(&urls), clobbering::kInitAnswer);
  // The substitute root is a local object, so the global pointer has to leave it before the test
  // returns.
  SetRootObject(m_Host.root());
  EXPECT_EQ(clobbering::g_calls, 21);  // finalised, then initialised
  EXPECT_EQ(clobbering::g_askedId, kUrlsId);
  EXPECT_EQ(urls.m_dwHeader, 42u);
}

}  // namespace
