// netdetect: loads the NETDETECT module into the host stand-in and reports
// what it can tell.
#include <cstdio>
#include <cstring>
#include <string>

#include <host/host.h>

namespace {

const char* ModulePath() {
  const char* path = std::getenv("NETDETECT_MODULE");
  return path != nullptr && *path != '\0' ? path : NETDETECT_DEFAULT_MODULE;
}

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: netdetect [--help | --version]\n"
               "Loads the NETDETECT module (NETDETECT_MODULE names another file) and reports\n"
               "what it answers.\n");
  return out == stdout ? 0 : 2;
}

int Run() {
  ndhost::Host host;
  ndhost::LoadStatus load = host.Load(ModulePath());
  if (!load.ok()) {
    std::fprintf(stderr, "netdetect: cannot load module %s: %s\n", ModulePath(),
                 load.message.c_str());
    return 2;
  }
  std::printf("module: %s (metadata checked)\n", ModulePath());
  ndhost::EntryResult entry = host.CallEntry(hostapi::kReasonLoad);
  if (!entry.returned) {
    std::fprintf(stderr, "netdetect: the module refused to load (code 0x%08X)\n", entry.result);
    return 2;
  }
  std::printf("interface: NETDETECT registered (iid %u, plug-in %u)\n", hostapi::IID_NETDETECT,
              hostapi::PID_NETDETECT);
  ndhost::CreatedObject object = host.CreateObject();
  if (object.object == nullptr) {
    std::fprintf(stderr, "netdetect: cannot create a NetDetect object (code 0x%08X)\n",
                 static_cast<unsigned>(object.initCode));
    return 2;
  }
  std::printf("object: created (ObjectInit answered 0x%08X)\n",
              static_cast<unsigned>(object.initCode));
  std::printf("ReservedMethod: 0x%08X\n",
              static_cast<unsigned>(host.ReservedMethod(object.object)));
  host.CloseObject(object.object);
  host.Unload();
  std::printf("module: unloaded\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0) return Usage(stdout);
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("netdetect %s\n", NETDETECT_VERSION);
      return 0;
    }
    std::fprintf(stderr, "netdetect: unknown option '%s' (try --help)\n", argv[1]);
    return 2;
  }
  return Run();
}
