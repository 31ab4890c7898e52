// Default bodies of the object's iObj table. No call of the module uses them:
// they only fill word 1 until the host puts its own system interface there.
#include <array>

#include <hostapi/errors.h>
#include <hostapi/host.h>

#include "netdetect_methods.h"

namespace {

using hostapi::tERROR;

// The shapes of the default bodies: each reads only the interface, whatever
// the slot's real arguments (the caller cleans up its own arguments).
using tCodeBody = tERROR(NDCALL*)(void*);
using tWordBody = uint64_t(NDCALL*)(void*);
using tTruthBody = bool(NDCALL*)(void*);

tERROR NDCALL DefaultBody(void*) { return hostapi::errOBJECT_DEFAULT; }
tERROR NDCALL ZeroBody(void*) { return 0; }
uint64_t NDCALL Zero64Body(void*) { return 0; }
bool NDCALL FalseBody(void*) { return false; }

std::array<hostapi::tFn, hostapi::kSysSlotCount> MakeDefaultTable() {
  using hostapi::TableEntry;
  std::array<hostapi::tFn, hostapi::kSysSlotCount> table;
  table.fill(TableEntry<tCodeBody>(&DefaultBody));
  for (unsigned slot : {1u, 2u, 3u, 4u, 13u, 14u, 15u, 27u, 62u, 63u, 80u, 81u}) {
    table[slot] = TableEntry<tCodeBody>(&ZeroBody);
  }
  table[5] = TableEntry<tWordBody>(&Zero64Body);
  table[68] = TableEntry<tTruthBody>(&FalseBody);
  return table;
}

const std::array<hostapi::tFn, hostapi::kSysSlotCount> g_DefaultObjTable = MakeDefaultTable();

}  // namespace

hostapi::tTable DefaultObjTable() { return g_DefaultObjTable.data(); }
