# The Windows build's tests (included by tests/CMakeLists.txt). They run on
# Windows, or under Wine when cross-built: CMAKE_CROSSCOMPILING_EMULATOR
# (scripts/wine-run with the build's own Wine prefix) starts each program.
#
# The module tests load netdetect_seamed.dll, the module over the platform
# layer's own DLL (ndwin32.dll), which the test program shares with it: that
# is how the tests reach the layer's test seams. netdetect.dll, the DLL that
# ships, has the layer linked in; the image check below proves its form.
# The support files that are the same on both systems, and the Windows twins
# of those that are not (support/windows/).
set(WINDOWS_SUPPORT_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/support/module_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/detection_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_system.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/recording_server.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/registry_reads.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/tcp_peers_receive.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/temp_file.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/trace_text.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/wine.cpp)
list(APPEND WINDOWS_SUPPORT_SOURCES
    support/windows/netns.cpp
    support/windows/tcp_peers.cpp)
add_library(ndtest_support STATIC ${WINDOWS_SUPPORT_SOURCES})
target_include_directories(ndtest_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ndtest_support PUBLIC ndhost win32 GTest::gtest GTest::gmock ws2_32)
target_compile_options(ndtest_support PRIVATE ${NETDETECT_WARNINGS})
target_compile_definitions(ndtest_support PUBLIC
  NETDETECT_MODULE_PATH="$<TARGET_FILE:netdetect_seamed_module>")

# Every module test file but exports_test.cpp, which reads the ELF symbol
# table with readelf (the image check below covers the DLL's exports). Cases
# that need network namespaces build here too and skip (support/windows/netns.cpp).
set(MODULE_TEST_SOURCES
    module/address_change_pause_test.cpp
    module/alloc_sweep_test.cpp
    module/connection_probe_test.cpp
    module/detection_thread_test.cpp
    module/detector_end_test.cpp
    module/detector_release_test.cpp
    module/hostile_host_test.cpp
    module/netdetect_object_test.cpp
    module/plugin_entry_test.cpp
    module/ras_probe_test.cpp
    module/stress_test.cpp)

# Wine: one prefix for the whole run, made once, with a persistent server, so
# that a test program starts in a fraction of a second instead of seconds;
# stopped after the last test.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 WINE_RUN)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 WINE_PREFIX)
  add_test(NAME wine.start COMMAND ${WINE_RUN} ${WINE_PREFIX} --start)
  add_test(NAME wine.stop COMMAND ${WINE_RUN} ${WINE_PREFIX} --stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  set(WINE_FIXTURE FIXTURES_REQUIRED wine)
else()
  set(WINE_FIXTURE)
endif()

add_executable(module_tests ${MODULE_TEST_SOURCES})
target_link_libraries(module_tests PRIVATE ndtest_support GTest::gtest_main)
target_compile_options(module_tests PRIVATE ${NETDETECT_WARNINGS})
add_dependencies(module_tests netdetect_seamed_module netdetect_module)
gtest_discover_tests(module_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS module TIMEOUT 240 ${WINE_FIXTURE})

# The allocation sweeps: module code linked into the program, whose
# operator new refuses chosen allocations (the platform layer's DLL keeps its
# own allocator here, so only the module's allocations are refused).
set(ALLOC_TEST_SOURCES
    alloc/detection_alloc_test.cpp alloc/object_init_alloc_test.cpp
    alloc/paused_host.cpp alloc/refusing_new.cpp)
list(TRANSFORM ALLOC_TEST_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_executable(alloc_tests ${ALLOC_TEST_SOURCES})
target_link_libraries(alloc_tests PRIVATE ndtest_support netdetect_core GTest::gtest_main)
target_compile_options(alloc_tests PRIVATE ${NETDETECT_WARNINGS})
gtest_discover_tests(alloc_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS alloc TIMEOUT 240 ${WINE_FIXTURE})

# The shipped DLL's form, read from the file with the cross binutils.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(MINGW_OBJDUMP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump objdump REQUIRED)
add_test(NAME module.image.pe_form
         COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_pe_module.py
                 ${MINGW_OBJDUMP} $<TARGET_FILE:netdetect_module>)

# The platform layer's own tests, the same files as on Linux: here they check
# the layer's forwarding and, through it, what the system itself answers.
# Loopback peers are real Winsock sockets (under Wine, the machine's).
set(PLATFORM_TEST_SOURCES
    unit/platform_kernel_test.cpp unit/platform_runtime_test.cpp
    unit/platform_winsock_guard_test.cpp unit/platform_linkstate_registry_test.cpp
    unit/platform_system_libraries_test.cpp
    net/platform_winsock_select_test.cpp net/platform_winsock_sockets_test.cpp
    net/platform_icmp_loopback_test.cpp
    net/platform_ip_addr_table_test.cpp net/platform_addr_change_test.cpp)
list(TRANSFORM PLATFORM_TEST_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
add_executable(platform_tests ${PLATFORM_TEST_SOURCES})
target_link_libraries(platform_tests PRIVATE ndtest_support GTest::gtest_main)
target_compile_options(platform_tests PRIVATE ${NETDETECT_WARNINGS})
gtest_discover_tests(platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS platform TIMEOUT 240 ${WINE_FIXTURE})

# The Internet probes of the module against real servers on loopback.
add_executable(inet_tests ${CMAKE_CURRENT_SOURCE_DIR}/net/inet_sweep_test.cpp)
target_link_libraries(inet_tests PRIVATE ndtest_support GTest::gtest_main)
target_compile_options(inet_tests PRIVATE ${NETDETECT_WARNINGS})
add_dependencies(inet_tests netdetect_seamed_module)
gtest_discover_tests(inet_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS net TIMEOUT 240 ${WINE_FIXTURE})

# Tests that only Windows can run: the guard against real structured
# exceptions, and the host stand-in's PE loader with the shipped DLL.
set(WINDOWS_ONLY_TEST_SOURCES
    windows/host_module_file_test.cpp
    windows/image_unload_heap_test.cpp
    windows/platform_guarded_call_test.cpp
    windows/shipped_module_use.cpp)
add_executable(windows_tests ${WINDOWS_ONLY_TEST_SOURCES})
target_link_libraries(windows_tests PRIVATE ndtest_support GTest::gtest_main)
target_compile_options(windows_tests PRIVATE ${NETDETECT_WARNINGS})
target_compile_definitions(windows_tests PRIVATE
  NETDETECT_SHIPPED_MODULE="$<TARGET_FILE:netdetect_module>"
  NDTEST_PLATFORM_DLL="$<TARGET_FILE:win32>")
# The images of the unload test: the runtime and nothing else (the baseline),
# and the platform layer linked in statically, as netdetect.dll has it.
add_library(ndtest_runtime_only SHARED ${CMAKE_CURRENT_SOURCE_DIR}/windows/runtime_only_library.cpp)
add_library(ndtest_layer_only SHARED ${CMAKE_CURRENT_SOURCE_DIR}/windows/layer_only_library.cpp)
target_link_libraries(ndtest_layer_only PRIVATE win32_static)
foreach(image runtime_only layer_only)
  set_target_properties(ndtest_${image} PROPERTIES PREFIX "" OUTPUT_NAME ${image})
  target_compile_options(ndtest_${image} PRIVATE ${NETDETECT_WARNINGS})
endforeach()
target_compile_definitions(windows_tests PRIVATE
  NDTEST_RUNTIME_ONLY_DLL="$<TARGET_FILE:ndtest_runtime_only>"
  NDTEST_LAYER_ONLY_DLL="$<TARGET_FILE:ndtest_layer_only>")
add_dependencies(windows_tests netdetect_seamed_module netdetect_module
                 ndtest_runtime_only ndtest_layer_only)
gtest_discover_tests(windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS windows TIMEOUT 120 ${WINE_FIXTURE})

# Libraries planted under the names of the system libraries the module loads,
# in the test program's folder and its working folder. The program runs from
# a folder of its own (its copies must reach no other program of the build),
# links the layer the shipped module links, and imports only DLLs of the
# system. WINEDLLOVERRIDES makes Wine prefer a native file of those names
# wherever its search finds one, as Windows always does.
add_library(ndtest_planted SHARED ${CMAKE_CURRENT_SOURCE_DIR}/windows/planted_library.cpp)
set_target_properties(ndtest_planted PROPERTIES PREFIX "" OUTPUT_NAME planted)
target_link_options(ndtest_planted PRIVATE -Wl,--kill-at)
target_compile_options(ndtest_planted PRIVATE ${NETDETECT_WARNINGS})

add_executable(planted_library_tests ${CMAKE_CURRENT_SOURCE_DIR}/windows/planted_library_test.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/windows/shipped_module_use.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/wincli/loopback_server.cpp)
target_include_directories(planted_library_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(planted_library_tests PRIVATE ndhost win32_static GTest::gtest_main ws2_32)
target_compile_options(planted_library_tests PRIVATE ${NETDETECT_WARNINGS})
target_compile_definitions(planted_library_tests PRIVATE WIN32_LEAN_AND_MEAN
  NETDETECT_SHIPPED_MODULE="$<TARGET_FILE:netdetect_module>"
  NDTEST_PLANTED_DLL="$<TARGET_FILE:ndtest_planted>")
set_target_properties(planted_library_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)
add_dependencies(planted_library_tests netdetect_module ndtest_planted)
if(TARGET netdetect)  # the command beside them too
  target_compile_definitions(planted_library_tests PRIVATE NETDETECT_CLI_PATH="$<TARGET_FILE:netdetect>")
  add_dependencies(planted_library_tests netdetect)
endif()
# The cases share the program's folder (their copies come and go there), so
# they run one at a time.
gtest_discover_tests(planted_library_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS windows TIMEOUT 120 ${WINE_FIXTURE}
                     RESOURCE_LOCK planted_library_folder
                     ENVIRONMENT "WINEDLLOVERRIDES=wininet,sensapi,rasapi32,iphlpapi,icmp=n,b")

# The host's verdict on what answered, and the browsers' URL cases it reads
# redirects by (read with the command's JSON library): the same files as on
# Linux, here over the system's IDNA.
if(TARGET ndcli_third_party)
  add_executable(verdict_tests ${CMAKE_CURRENT_SOURCE_DIR}/unit/host_connectivity_test.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/unit/host_url_suite_test.cpp)
  target_link_libraries(verdict_tests PRIVATE ndhost win32_static ndcli_third_party GTest::gtest_main)
  target_compile_options(verdict_tests PRIVATE ${NETDETECT_WARNINGS})
  target_compile_definitions(verdict_tests PRIVATE
    NDTEST_URL_SUITE="${CMAKE_CURRENT_SOURCE_DIR}/data/urltestdata.json")
  gtest_discover_tests(verdict_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS unit TIMEOUT 120 ${WINE_FIXTURE})
endif()
