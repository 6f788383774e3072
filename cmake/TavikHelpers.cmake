# Shared build helpers.

# The project's own private network namespace runner (socket tests and the demo run inside it).
set(TVK_NETNS_RUN ${CMAKE_SOURCE_DIR}/scripts/netns-run)
# Status with which the runner tells that no namespace can be made here: such a test is reported as skipped.
set(TVK_NETNS_SKIP_CODE 77)
find_program(TVK_XVFB_RUN xvfb-run)

# Warnings for everything the project compiles itself (src, tests, tools, bench). Qt, VTK and PCL come in
# through imported targets, whose include folders are system folders, so their headers stay quiet.
option(TVK_WARNINGS "Compile the project's own code with the compiler's warnings" ON)
if(TVK_WARNINGS)
  add_compile_options(-Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Wcast-qual -Wformat=2 -Wmissing-declarations
                      $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
  # A local hiding another local or a parameter (clang has no such narrow form of -Wshadow).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wshadow=local)
  endif()
  # Qt's logging macros (qCDebug and the like) take no variadic arguments, which clang's -Wpedantic reports
  # at every use.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-Wno-gnu-zero-variadic-macro-arguments)
  endif()
endif()
# CI turns every warning into an error, so that a new one cannot land.
option(TVK_WERROR "Treat the compiler's warnings as errors" OFF)
if(TVK_WERROR)
  add_compile_options(-Werror)
endif()

# The build links some 150 programs (each test is one) against the same static libraries: GNU ld spends
# seconds on each, lld a fraction of that. Used wherever the compiler can find it.
option(TVK_LLD "Link with lld where it is installed" ON)
if(TVK_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" TVK_HAVE_LLD)
  if(TVK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(TVK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TVK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()


# Test programs and their support code are compiled for a quick build, not for speed: what they test comes
# from the libraries, which keep the build type's optimisation, and nothing is timed in a test (bench/ is).
# (GCC's -Og compiles as fast as -O0 and runs faster; clang's -Og is its -O1, which compiles twice as slowly.)
set(TVK_TEST_CODE_OPTIONS $<$<CONFIG:Release>:$<IF:$<CXX_COMPILER_ID:GNU>,-Og,-O0>>)

# Adds every direct sub-folder of DIR that has a CMakeLists.txt (recursively through folders that have none).
function(tvk_add_subdirs dir)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT lists)
  set(added "")
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    # skip folders nested inside one already added (it adds its own children)
    set(nested FALSE)
    foreach(a IN LISTS added)
      string(FIND "${d}/" "${a}/" pos)
      if(pos EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      add_subdirectory(${dir}/${d} ${CMAKE_CURRENT_BINARY_DIR}/${dir}/${d})
      list(APPEND added ${d})
    endif()
  endforeach()
endfunction()

# tvk_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [NETNS] [XVFB] [GTEST])
#   NETNS: run inside the private network namespace (tests that open sockets)
#   XVFB:  run under Xvfb with the xcb platform (tests that render with VTK); otherwise QT_QPA_PLATFORM=offscreen
#   Labels used by scripts/test.sh: "sanitize" marks tests that are also run in the ASan and TSan builds.
function(tvk_add_test)
  cmake_parse_arguments(T "NETNS;XVFB;GTEST" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TVK_TEST_CODE_OPTIONS})
  # A Qt Test program includes the moc output of its own file ("test_x.moc"): moc makes it directly for each
  # source file, and each header listed, in place of the automatic moc step, which cost every one of some 120
  # programs about a second more in each build. (Forms and resources stay automatic; no test has a form of its
  # own.)
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_moc)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(abs ${source} ABSOLUTE)
    get_filename_component(base ${source} NAME_WE)
    if(source MATCHES "\\.cpp$" AND NOT T_GTEST)
      qt5_generate_moc(${abs} ${moc_dir}/${base}.moc TARGET ${T_NAME})
      target_sources(${T_NAME} PRIVATE ${moc_dir}/${base}.moc)
    elseif(source MATCHES "\\.h$")
      # (read when the project is configured, and again whenever the header changes)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
      file(STRINGS ${abs} qobject REGEX "Q_OBJECT|Q_GADGET")
      if(qobject)
        qt5_generate_moc(${abs} ${moc_dir}/moc_${base}.cpp TARGET ${T_NAME})
        target_sources(${T_NAME} PRIVATE ${moc_dir}/moc_${base}.cpp)
      endif()
    endif()
  endforeach()
  target_include_directories(${T_NAME} PRIVATE ${moc_dir})
  # Every test has the shared waits (tests/support).
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tvk_test_support Qt5::Test Qt5::Core)
  if(T_GTEST)
    find_package(GTest REQUIRED)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  set(cmd $<TARGET_FILE:${T_NAME}>)
  if(T_XVFB)
    set(cmd ${TVK_XVFB_RUN} -a -s "-screen 0 1600x1000x24" ${cmd})
  endif()
  if(T_NETNS)
    set(cmd ${TVK_NETNS_RUN} ${cmd})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${cmd})
  # Each test keeps the per-user configuration of Qt and the viewer (QtProject.conf with the file chooser's
  # remembered folders; the user's own configuration folder) to itself, apart from the user's and other tests'.
  set(env "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime" "TVK_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "TVK_BINARY_DIR=${CMAKE_BINARY_DIR}"
      "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/xdg-config/${T_NAME}")
  if(NOT T_XVFB)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(TVK_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1 halt_on_error=1")
  elseif(TVK_SANITIZE STREQUAL "address")
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0" "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  # Room for a machine loaded at three times its cores, where the screen and sanitizer tests run five to eight
  # times slower than alone. The test's own waits end it well before this limit (tests/support/wait_until.h):
  # they read it, and QtTest's per-function watchdog is set to it, so a stuck test fails with its own message
  # and is never killed.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  math(EXPR function_timeout_ms "${T_TIMEOUT} * 1000")
  list(APPEND env "TVK_TEST_TIME_LIMIT_S=${T_TIMEOUT}" "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}")
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_XVFB)
    # xvfb-run -a picks a display number by trial; parallel starts can collide
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK xvfb)
  endif()
  if(T_NETNS)
    # Each gets a namespace of its own, so they may run in parallel. Where none can be made the runner does
    # not start the test (never on the machine's network) and CTest lists it as skipped, with the reason.
    set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE ${TVK_NETNS_SKIP_CODE})
  endif()
endfunction()

# tvk_add_window_test(NAME name ...): tvk_add_test for a test that builds the viewer's windows from the
# application library: their forms' headers come with that library (no AUTOUIC of the test's own), and VTK's
# object factories are registered for the 3D view.
function(tvk_add_window_test)
  tvk_add_test(${ARGN})
  cmake_parse_arguments(W "" "NAME" "" ${ARGN})
  set_target_properties(${W_NAME} PROPERTIES AUTOUIC OFF)
  vtk_module_autoinit(TARGETS ${W_NAME} MODULES ${VTK_LIBRARIES})
endfunction()

# tvk_add_fuzzer(NAME name SOURCES ... LIBS ...): libFuzzer target, only when TVK_FUZZ and clang.
function(tvk_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TVK_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)  # fuzz_support.h
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
endfunction()

# tvk_add_bench(NAME name SOURCES ... LIBS ... [XVFB] [NETNS]): Google Benchmark program (not a test).
function(tvk_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# tvk_shared_config(SOURCE DESTINATION): a configuration file of the installed viewer that every user's
# viewer reads (protocol constants such as the classic cipher key, which is the same in every device and no
# user's secret), staged beside the executable's folder and installed into DESTINATION (relative to the root),
# readable by everyone and writable by its owner only (0644) in both places. Files holding a user's service
# secrets are never installed: they live in the user's configuration folder (ServiceSettingsFile).
function(tvk_shared_config source destination)
  get_filename_component(name ${source} NAME)
  set(staged ${TVK_STAGE_DIR}/${destination}/${name})
  configure_file(${source} ${staged} COPYONLY)
  file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${source} DESTINATION ${destination} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set_property(GLOBAL APPEND PROPERTY TVK_SHARED_CONFIGS ${destination}/${name})
endfunction()

# Libraries under src/: tvk_library (declared with their layer and links, checked at configure time).
include(${CMAKE_CURRENT_LIST_DIR}/TavikLibrary.cmake)
