// Windows side of the platform layer.
// Internal to the Windows implementation: proof that a structure of the layer
// has the layout of the real one, so that a pointer to it passes to the real
// function unchanged.
#pragma once

#include <cstddef>

// The two types have the same size.
#define ND_SAME_SIZE(ours, theirs) \
  static_assert(sizeof(ours) == sizeof(theirs), #ours " differs in size from " #theirs)
// The field has the same offset (and size) in both.
#define ND_SAME_FIELD(ours, theirs, field)                                              \
  static_assert(offsetof(ours, field) == offsetof(theirs, field) &&                     \
                    sizeof(ours::field) == sizeof(theirs::field),                       \
                #ours "::" #field " differs from " #theirs)
