// The program that netdetect.exe's watch --exec test gives it: appends one
// line to the file that NDTEST_EXEC_LOG names, with the count of its
// arguments, its first argument and the event variables, tab-separated.
#include <cstdio>
#include <cstdlib>

namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* log = std::fopen(Variable("NDTEST_EXEC_LOG"), "a");
  if (log == nullptr) return 9;
  std::fprintf(log, "%d\t%s\t%s\t%s\t%s\n", argc - 1, argc > 1 ? argv[1] : "", Variable("NETDETECT_EVENT"),
               Variable("NETDETECT_SERVER"), Variable("NETDETECT_TIME"));
  return std::fclose(log) == 0 ? 0 : 9;
}
