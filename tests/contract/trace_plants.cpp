// Planted breaks of the typed trace contract, one per PLANT value; with no
// PLANT the file compiles. compile_fails.py compiles it once without and
// once with each plant, and expects each line below's diagnostic.
//
// PLANT 1: TheFormatDoesNotFitTheDeclaredValues   (a %s declared as int)
// PLANT 2: TheFormatDoesNotFitTheDeclaredValues   (an unsigned where %d)
// PLANT 3: TheFormatDoesNotFitTheDeclaredValues   (a value declared that the format does not show)
// PLANT 4: TheFormatDoesNotFitTheDeclaredValues   (an extra value before a shown one)
// PLANT 5: no matching function for call to .Trace  (a number where text)
// PLANT 6: no matching function for call to .Trace  (an unsigned that an int cannot hold)
// PLANT 7: no matching function for call to .Trace  (a value left out)
// PLANT 8: no matching function for call to .Trace  (a value too many)
#include <hostapi/typed_trace.h>

#include "hostcalls/trace.h"

namespace {

using hostapi::Extra;
using hostapi::TraceText;

#if PLANT == 1
constexpr TraceText<int> kBroken{500, "ndet\tServer \"%s\""};
#elif PLANT == 2
constexpr TraceText<unsigned> kBroken{500, "ndet\tentries=%d"};
#elif PLANT == 3
constexpr TraceText<const char*, int> kBroken{500, "ndet\tServer \"%s\""};
#elif PLANT == 4
constexpr TraceText<Extra<int>, const char*> kBroken{500, "ndet\tServer \"%s\""};
#endif

constexpr TraceText<const char*, Extra<int>> kFailed{500, "ndet\tCan't connect to \"%s\""};

}  // namespace

hostapi::tERROR Traced(const void* object, unsigned error) {
#if PLANT == 5
  return Trace(object, kFailed, 10061, 0);
#elif PLANT == 6
  return Trace(object, kFailed, "host", error);
#elif PLANT == 7
  return Trace(object, kFailed, "host");
#elif PLANT == 8
  return Trace(object, kFailed, "host", 10061, 0);
#else
  return Trace(object, kFailed, "host", static_cast<int>(error));
#endif
}
