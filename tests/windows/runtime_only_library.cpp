// A DLL of nothing but the runtime that every image of the build links
// statically (libgcc, libstdc++, winpthreads): the baseline of what loading
// and unloading an image leaves behind before any code of ours runs. Its
// start-up keeps the runtime's parts that our images use in the image and
// has them set up as ours do: strings, exceptions, and a static local
// initialised at run time (whose guard takes the runtime's own lock); and
// at the detach of an unload it gives back the runtime's emergency
// exception pool, as netdetect.dll does.
#include <stdexcept>
#include <string>

#include <windows.h>

namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

size_t Length(const char* text) {
  try {
    static const std::string kept(text);
    return kept.size();
  } catch (const std::exception&) {
    return 0;
  }
}

// Run by the runtime's start-up, as the static constructors of our images are.
const size_t kStartUp = Length("runtime only");

}  // namespace

extern "C" __declspec(dllexport) size_t RuntimeOnlyLength() { return kStartUp; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
  return TRUE;
}
