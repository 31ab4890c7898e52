#include "support/module_fixture.h"

#include <algorithm>

#include <win32/test_seams.h>
#include <win32/winsock.h>

#include "support/deadline.h"

namespace ndtest {

void ModuleTest::SetUp() {}

void ModuleTest::TearDown() {
  // Unloading comes first, because what the module still holds while loaded would count as left
  // over.
  host.Unload();
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u) << "host-heap blocks left";
  EXPECT_EQ(host.heap().Stats().invalidReleases, 0u);
  EXPECT_EQ(win32::test::OpenHandleCount(), 0) << "kernel handles (threads, events) left";
  EXPECT_EQ(win32::test::WsaRefCount(), 0) << "Windows Sockets references left";
}

void ModuleTest::LoadModule() {
  ndhost::LoadStatus status = host.Load(NETDETECT_MODULE_PATH);
  ASSERT_TRUE(status.ok()) << status.message;
  ndhost::EntryResult entry = host.CallEntry(hostapi::kReasonLoad);
  ASSERT_TRUE(entry.called);
  ASSERT_EQ(entry.returned, 1);
}

void* ModuleTest::NewObject() {
  ndhost::CreatedObject created = host.CreateObject();
  // ASSERT can't be used in a function that returns a value, so the caller still receives the null
  // pointer.
  EXPECT_NE(created.object, nullptr) << "initCode " << created.initCode;
  return created.object;
}

std::vector<std::string> ModuleTest::Texts(hostapi::tDWORD maxLevel) const {
  std::vector<std::string> texts;
  for (const ndhost::TraceRecord& r : const_cast<ndhost::Host&>(host).traces().Records()) {
    if (r.level <= maxLevel) texts.push_back(r.text);
  }
  return texts;
}

int ModuleTest::Count(const std::string& text) const {
  std::vector<std::string> texts = Texts();
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

bool ModuleTest::WaitForTrace(const std::string& text, int times, int timeoutMs) const {
  // Each poll counts afresh over traces of all levels, so earlier matches count towards `times`.
  return WaitUntil([&] { return Count(text) >= times; }, timeoutMs);
}

}  // namespace ndtest
