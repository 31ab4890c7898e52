#include "windows/shipped_module_use.h"

#include <gtest/gtest.h>

#include <host/host.h>
#include <hostapi/netdetect.h>

namespace ndtest {

std::optional<hostapi::tERROR> UseShippedModuleOnce(const ndhost::Policy& policy,
                                                    const std::function<void()>& whileOpen) {
  ndhost::Host host;
  ndhost::PolicyAnswerer answerer(host, policy);
  const ndhost::LoadStatus status = host.Load(NETDETECT_SHIPPED_MODULE);
  EXPECT_TRUE(status.ok()) << status.message;
  if (!status.ok() || host.CallEntry(hostapi::kReasonLoad).returned != 1) {
    ADD_FAILURE() << "the module did not load";
    return std::nullopt;
  }
  ndhost::CreatedObject created = host.CreateObject();
  EXPECT_NE(created.object, nullptr) << "initCode " << created.initCode;
  if (created.object == nullptr) return std::nullopt;
  hostapi::tDWORD lastChange = 0;
  EXPECT_EQ(host.GetLastIpAddrChange(created.object, &lastChange), hostapi::errOK);
  EXPECT_NE(lastChange, 0u) << "the first reading of the address table is dated";
  const hostapi::tERROR inet = host.IsInetAvailable(created.object);
  if (whileOpen) whileOpen();
  EXPECT_EQ(host.CloseObject(created.object), hostapi::errOK);
  EXPECT_EQ(host.Unload().returned, 1);
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
  return inet;
}

}  // namespace ndtest
