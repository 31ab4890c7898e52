// Loading, registration and unloading of the module file, as a host does it.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/errors.h>
#include <hostapi/host.h>
#include <hostapi/netdetect.h>

#include "support/module_fixture.h"
#include "support/trace_text.h"

namespace {

using ndtest::ModuleTest;

// Calls the module's entry point with reason codes, as a host does, and checks the returned value,
// the result slot, the traces and the registration. The load reason registers the interface and
// keeps the host's root object for tracing; the unload reason drops that root, and other reasons
// change nothing. SetUp stops after loading the file, so each test makes the load call itself when
// it needs one. The metadata test at the end reads the module file directly and uses no host
// object.
class PluginEntry : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_TRUE(host.Load(NETDETECT_MODULE_PATH).ok());
  }
};

TEST_F(PluginEntry, LoadAnswersTheHostsCodeAndTracesNothing) {
  ndhost::EntryResult entry = host.CallEntry(hostapi::kReasonLoad);
  // The entry reports twice: its return value says whether it succeeded (1 or 0), and the result
  // slot carries the error code, 0 on success.
  EXPECT_EQ(entry.returned, 1);
  EXPECT_EQ(entry.result, 0u);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(host.registrationCalls(), 1);
}

TEST_F(PluginEntry, FailedRegistrationTracesAtLevel200Then300AndAnswersZero) {
  const hostapi::tERROR refusal = hostapi::errNOT_SUPPORTED;
  host.FailRegisterInterface(refusal);
  ndhost::EntryResult entry = host.CallEntry(hostapi::kReasonLoad);
  EXPECT_EQ(entry.returned, 0);
  EXPECT_EQ(entry.result, static_cast<hostapi::tDWORD>(refusal));
  std::vector<ndhost::TraceRecord> traces = host.traces().Records();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].level, 200u);
  // Searching backwards from position 0 is a prefix test. The rest of this line is left open,
  // while the second trace is compared whole.
  EXPECT_EQ(traces[0].text.rfind(ndtest::TraceHead(ndtest::trace::kRegisterFailed), 0), 0u) << traces[0].text;
  // Both traces go through the root even though the registration failed, so the root must be
  // usable before the registration is attempted.
  EXPECT_EQ(traces[0].object, host.root());
  EXPECT_EQ(traces[1].level, 300u);
  EXPECT_EQ(traces[1].text, ndtest::TraceText(ndtest::trace::kCannotRegister));
  EXPECT_EQ(traces[1].object, host.root());
}

TEST_F(PluginEntry, OtherReasonsAnswerOneAndLeaveTheRootAsItWas) {
  for (hostapi::tDWORD reason : {0u, 1u, 2u, 3u, 99u, 102u, 0xFFFFFFFFu}) {
    ndhost::EntryResult entry = host.CallEntry(reason);
    EXPECT_EQ(entry.returned, 1) << reason;
    // The slot still holds the host's marker, so a return of 1 does not imply that a result was
    // written.
    EXPECT_EQ(entry.result, ndhost::kResultNotWritten) << reason;
  }
  // Still 0 after SetUp and seven calls: loading the file alone registers nothing.
  EXPECT_EQ(host.registrationCalls(), 0);
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  // The same kind of call again, now with a root that could be lost; the loop above ran before the
  // first load.
  for (hostapi::tDWORD reason : {0u, 1u, 2u, 3u}) host.CallEntry(reason);
  // The root is still kept: an object's first subscription traces through it.
  void* object = NewObject();
  ASSERT_EQ(host.Subscribe(object, 0), 0);
  EXPECT_EQ(Count(ndtest::TraceText(ndtest::trace::kNewSubscriber, "Net")), 1);
  host.CloseObject(object);
}

TEST_F(PluginEntry, UnloadClearsTheRootSoNothingIsTracedAfterIt) {
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  // Created before the unload on purpose: the object outlives the root and must go on working
  // without it.
  void* object = NewObject();
  ndhost::EntryResult unload = host.CallEntry(hostapi::kReasonUnload);
  EXPECT_EQ(unload.returned, 1);
  EXPECT_EQ(unload.result, ndhost::kResultNotWritten);
  ASSERT_EQ(host.Subscribe(object, 0), 0);
  host.CloseObject(object);
  // Checked after the close, so it covers the subscription, the detection thread and the shutdown.
  EXPECT_TRUE(Texts().empty());
}

TEST_F(PluginEntry, RegistersThirteenArgumentsAndTheThreeTables) {
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  std::optional<ndhost::Registration> r = host.registration();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->iid, hostapi::IID_NETDETECT);
  EXPECT_EQ(r->pluginId, hostapi::PID_NETDETECT);
  EXPECT_EQ(r->arg3, 0u);
  EXPECT_EQ(r->arg4, 2u);
  EXPECT_EQ(r->arg5, 70u);
  EXPECT_EQ(r->internalCount, 12u);
  EXPECT_EQ(r->externalCount, 5u);
  EXPECT_EQ(r->propCount, 2u);
  EXPECT_EQ(r->last, 0u);
  // The object's own data behind the host's three-word header.
  const hostapi::tDWORD pointers = sizeof(void*) == 4 ? 28u : 48u;
  // The size grows with the pointer width but does not double (28 would become 56, not 48), so
  // part of the data does not scale with pointers. A new field in the object changes both numbers.
  EXPECT_EQ(r->dataSize, pointers);

  ASSERT_EQ(r->internal.size(), 12u);
  for (unsigned slot = 0; slot < 12; ++slot) {
    // The slot number is the position the host looks at, so the eight unused slots must stay null
    // and cannot be closed up.
    bool filled = slot == 1 || slot == 2 || slot == 3 || slot == 5;
    EXPECT_EQ(r->internal[slot] != nullptr, filled) << "internal slot " << slot;
  }
  ASSERT_EQ(r->external.size(), 5u);
  for (hostapi::tFn entry : r->external) EXPECT_NE(entry, nullptr);

  ASSERT_EQ(r->props.size(), 2u);
  EXPECT_EQ(r->props[0].id, hostapi::kPropertyId1);
  EXPECT_EQ(r->props[0].value, 2u);
  EXPECT_EQ(r->props[0].size, 4u);
  EXPECT_EQ(r->props[0].word4, 4u);
  EXPECT_EQ(r->props[0].word5, 0u);
  EXPECT_EQ(r->props[0].word6, 0u);
  EXPECT_EQ(r->props[1].id, hostapi::kPropertyId2);
  // Here the value word carries the address of a C string, where the first property carries a
  // plain number. It is checked for null before the cast below reads through it.
  ASSERT_NE(r->props[1].value, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r->props[1].value), "");
  EXPECT_EQ(r->props[1].size, 1u);
  EXPECT_EQ(r->props[1].word4, 12u);
  EXPECT_EQ(r->props[1].word5, 0u);
  EXPECT_EQ(r->props[1].word6, 0u);
}

TEST_F(PluginEntry, SecondLoadRegistersTheSameTablesAgain) {
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  // Held as a copy, because the later load replaces what the host reports as its registration.
  ndhost::Registration first = *host.registration();
  ASSERT_EQ(host.CallEntry(hostapi::kReasonUnload).returned, 1);
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  ndhost::Registration second = *host.registration();
  EXPECT_EQ(host.registrationCalls(), 2);
  // These compare function addresses, so a table that pointed to other functions after a reload
  // would fail.
  EXPECT_EQ(first.internal, second.internal);
  EXPECT_EQ(first.external, second.external);
  ASSERT_EQ(first.props.size(), second.props.size());
  for (size_t i = 0; i < first.props.size(); ++i) {
    const hostapi::tPropEntry& a = first.props[i];
    const hostapi::tPropEntry& b = second.props[i];
    // For the second property the value is an address, so both loads must pass the very same
    // string and not just an equal one.
    EXPECT_TRUE(a.id == b.id && a.value == b.value && a.size == b.size && a.word4 == b.word4 &&
                a.word5 == b.word5 && a.word6 == b.word6)
        << "property " << i;
  }
}

TEST(PluginMetadata, ResourceHoldsThe119BytesOfThePlugInAndItsInterface) {
  std::vector<uint8_t> metadata;
  ndhost::LoadStatus read = ndhost::ReadMetadata(NETDETECT_MODULE_PATH, &metadata);
  ASSERT_TRUE(read.ok()) << read.message;
  // Must be an assertion that ends the test: the reads below go up to offset 102 without checking
  // bounds.
  ASSERT_EQ(metadata.size(), 119u);
  auto word = [&](size_t offset) {
    uint32_t v;
    // Copying the bytes avoids an unaligned read through a cast pointer. The value comes out in
    // the machine's own byte order.
    std::memcpy(&v, metadata.data() + offset, 4);
    return v;
  };
  EXPECT_EQ(std::memcmp(metadata.data(), hostapi::kMetadataSignature, sizeof hostapi::kMetadataSignature), 0);
  const std::vector<std::pair<size_t, uint32_t>> words = {
      {16, 20}, {20, 1}, {24, 0}, {28, 0}, {32, hostapi::PID_NETDETECT}, {36, hostapi::kCodePageHost8Bit},
      {40, 36}, {44, 2}, {48, hostapi::PID_NETDETECT}, {52, 0}, {56, 1}, {60, 70}, {64, 0}, {68, 0},
      {72, hostapi::IID_NETDETECT}, {76, hostapi::kCodePageHost8Bit}, {80, hostapi::kPropertyId1}, {84, 4}, {88, 1},
      {92, hostapi::kPropertyId2}, {96, 3}};
  // The 21 words follow one another without a gap: 16 + 21 * 4 = 100, where the next check begins.
  for (auto [offset, value] : words) EXPECT_EQ(word(offset), value) << "offset " << offset;
  // Two quote characters and a null fill bytes 100 to 102. That leaves 119 - 103 = 16 bytes for
  // the digest.
  EXPECT_EQ(std::memcmp(metadata.data() + 100, "\"\"\0", 3), 0);
  // The digest over bytes 0 to 102 is what the host's check verifies.
  EXPECT_TRUE(ndhost::CheckMetadata(metadata).ok());
}

}  // namespace
