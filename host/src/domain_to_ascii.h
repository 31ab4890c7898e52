// A domain name's ASCII form by IDNA (UTS #46 mapping, nontransitional), as
// browsers take it: UTF-8 in, lower-case ASCII out (labels of other scripts
// as "xn--" labels); nullopt where IDNA refuses the name. The system's IDNA
// library does the work: libidn2 on Linux, IdnToAscii on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ndhost {

std::optional<std::string> DomainToAscii(std::string_view utf8);

}  // namespace ndhost
