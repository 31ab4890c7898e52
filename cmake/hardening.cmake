# Debian's hardening flags, all in this one place: fortified C library calls,
# a stack protector, format-string checks, and a read-only relocation table
# bound at load (-z relro -z now). They go into the optimised Linux builds
# without sanitizers, the ones a package is made from (`native`, `m32`):
# _FORTIFY_SOURCE needs optimisation, the sanitizers bring checks of their
# own, and the Windows linker knows neither -z option.
if(WIN32 OR NOT NETDETECT_SANITIZE STREQUAL "" OR NETDETECT_FUZZ)
  return()
endif()
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
set(NETDETECT_HARDENING_COMPILE
    $<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>
    -fstack-protector-strong -Wformat -Werror=format-security)
set(NETDETECT_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
add_compile_options(${NETDETECT_HARDENING_COMPILE})
add_link_options(${NETDETECT_HARDENING_LINK})
