// What netdetect.exe's watch --exec tests of the programs' group give it,
// as NDTEST_GROUP_MODE says, with NDTEST_GROUP_MARKER naming a file:
//   spawn  starts itself again as "grandchild" and ends at once; the
//          grandchild, which ignores Ctrl-C, creates MARKER.started, waits
//          6 s, then creates MARKER
//   hold   ignores Ctrl-C, creates MARKER.started and waits a minute
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Create(const std::string& path) {
  if (std::FILE* file = std::fopen(path.c_str(), "w")) std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("NDTEST_GROUP_MODE");
  const char* marker = std::getenv("NDTEST_GROUP_MARKER");
  if (mode == nullptr || marker == nullptr) return 9;
  if (argc > 1 && std::strcmp(argv[1], "grandchild") == 0) {
    SetConsoleCtrlHandler(nullptr, TRUE);  // only a kill of the group ends it
    Create(std::string(marker) + ".started");
    Sleep(6000);
    Create(marker);
    return 0;
  }
  if (std::strcmp(mode, "hold") == 0) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    Create(std::string(marker) + ".started");
    Sleep(60000);
    return 0;
  }
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string commandLine = std::string("\"") + self + "\" grandchild";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return 9;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}
