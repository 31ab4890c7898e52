#include "default_module.h"

namespace ndcli {

std::string DefaultModulePath() { return NETDETECT_DEFAULT_MODULE; }

}  // namespace ndcli
