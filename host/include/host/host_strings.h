// Host strings and string vectors as the host side builds and reads them:
// the memory formats of hostapi/records.h, text on the host heap.
//
// Threading: none of these takes a lock beyond the heap's; a string is used
// by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <hostapi/records.h>

#include "host/heap.h"

namespace ndhost {

// Replaces `count` characters of `string` from `start` (count 0xFFFF: to the
// end) with `text`. errSTRING_RANGE for a range beyond the string, errNO_ROOM
// when the heap refuses (the string is then unchanged).
hostapi::tERROR ReplaceInHostString(Heap& heap, hostapi::tHostString& string, hostapi::tDWORD start,
                                    hostapi::tDWORD count, std::u16string_view text);
hostapi::tERROR AssignHostString(Heap& heap, hostapi::tHostString& string, std::string_view utf8);
// Frees the text and zeroes the three fields.
void ReleaseHostString(Heap& heap, hostapi::tHostString& string);
std::string ReadHostString(const hostapi::tHostString& string);

// Frees every used element, then the array; zeroes the three fields.
void ReleaseStringVector(Heap& heap, hostapi::tHostStringVector& vector);
// Replaces the whole contents with `items`.
hostapi::tERROR AssignStringVector(Heap& heap, hostapi::tHostStringVector& vector,
                                   const std::vector<std::string>& items);
hostapi::tERROR CopyStringVector(Heap& heap, hostapi::tHostStringVector& destination,
                                 const hostapi::tHostStringVector& source);
std::vector<std::string> ReadStringVector(const hostapi::tHostStringVector& vector);

}  // namespace ndhost
