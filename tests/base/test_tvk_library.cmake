# tvk_library on throw-away projects: configuration succeeds on sound declarations and fails, naming both ends,
# on an upward or undeclared dependency or link, on an outside library where it is not allowed, on a private
# dependency linked PUBLIC, on an include path the declaration does not give, and on a sibling library's header
# included by its bare name.
# cmake -DTVK_SOURCE=<checkout> -DSCRATCH=<folder> [-DC_COMPILER=<cc>] -P test_tvk_library.cmake
#
# Each probe is a project with four subsystems (base, compute, files, ui), added bottom up; a case gives the
# code of each subsystem's CMakeLists.txt (`|` stands for a line break).
cmake_minimum_required(VERSION 3.25)
set(failures 0)
set(count 0)

function(probe name want base compute files ui)
  set(dir ${SCRATCH}/${name})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(${name} LANGUAGES C)\n"
       "add_library(Qt5::Widgets INTERFACE IMPORTED)\nadd_library(Qt5::Core INTERFACE IMPORTED)\n"
       "add_library(VTK::CommonCore INTERFACE IMPORTED)\nadd_library(other_lib INTERFACE IMPORTED)\n"
       "include(${TVK_SOURCE}/cmake/TavikLibrary.cmake)\n")
  foreach(layer base compute files ui)
    string(REPLACE "|" "\n" code "${${layer}}")
    file(WRITE ${dir}/src/${layer}/CMakeLists.txt "${code}\n")
    file(WRITE ${dir}/src/${layer}/${layer}.c "int ${layer}_probe(void) { return 0; }\n")
    file(WRITE ${dir}/src/${layer}/${layer}.h "int ${layer}_probe(void);\n")
    file(WRITE ${dir}/src/${layer}/internal/hidden.h "int ${layer}_hidden(void);\n")
    file(APPEND ${dir}/CMakeLists.txt "add_subdirectory(src/${layer})\n")
  endforeach()
  set(args -S ${dir} -B ${dir}/build)
  if(C_COMPILER)
    list(APPEND args -DCMAKE_C_COMPILER=${C_COMPILER})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " text "${out}${err}")
  if(rc EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  set(ok TRUE)
  if(NOT got STREQUAL want)
    set(ok FALSE)
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT text MATCHES "${pattern}")
      set(ok FALSE)
      message("  the output does not say: ${pattern}")
    endif()
  endforeach()
  math(EXPR n "${count} + 1")
  set(count ${n} PARENT_SCOPE)
  if(ok)
    message("ok: ${name} (${got})")
  else()
    message("FAILED: ${name}: expected ${want}, got ${got}\n${out}${err}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# Sound declarations, shared by the cases below (each changes one subsystem).
set(base "tvk_library(NAME tvk_b LAYER base SOURCES base.c base.h EXTERNAL Qt5::Core)|tvk_library(NAME tvk_prompts LAYER base SOURCES base.c EXTERNAL Qt5::Widgets)")
set(compute "tvk_library(NAME tvk_c LAYER compute SOURCES compute.c compute.h internal/hidden.h DEPENDS tvk_b)")
set(files "tvk_library(NAME tvk_f LAYER files SOURCES files.c files.h DEPENDS tvk_c PRIVATE_DEPENDS tvk_b)")
set(ui "tvk_library(NAME tvk_u LAYER ui SOURCES ui.c DEPENDS tvk_f tvk_prompts EXTERNAL Qt5::Widgets)")

probe(sound pass "${base}" "${compute}" "${files}" "${ui}")
# The published headers are there by their path under src/, the internal ones are not.
set(root ${SCRATCH}/sound/build/include-roots/tvk_c)
if(NOT EXISTS ${root}/compute/compute.h OR EXISTS ${root}/compute/internal/hidden.h)
  message("FAILED: sound: tvk_c's include root should hold compute/compute.h and not compute/internal/hidden.h")
  math(EXPR failures "${failures} + 1")
endif()

probe(upward_dependency fail "${base}" "tvk_library(NAME tvk_c LAYER compute SOURCES compute.c DEPENDS tvk_b tvk_f)"
      "${files}" "${ui}" "tvk_c \\(compute\\) depends on tvk_f \\(files\\): a higher layer")
probe(upward_link fail "${base}" "${compute}|target_link_libraries(tvk_c PUBLIC tvk_f)" "${files}" "${ui}"
      "tvk_c \\(compute\\) links tvk_f \\(files\\): a higher layer")
probe(upward_link_through_variable fail "${base}" "set(more tvk_u)|${compute}|target_link_libraries(tvk_c PRIVATE \${more})"
      "${files}" "${ui}" "tvk_c \\(compute\\) links tvk_u \\(ui\\): a higher layer")
probe(undeclared_link fail "${base}" "${compute}" "${files}|target_link_libraries(tvk_f PUBLIC tvk_prompts)" "${ui}"
      "tvk_f \\(files\\) links tvk_prompts \\(base\\), which its tvk_library does not declare")
probe(undeclared_dependency fail "${base}" "${compute}" "tvk_library(NAME tvk_f LAYER files SOURCES files.c DEPENDS tvk_c tvk_nowhere)"
      "${ui}" "tvk_f \\(files\\) depends on tvk_nowhere, which is not a library declared with tvk_library")
probe(undeclared_outside_link fail "${base}" "${compute}|target_link_libraries(tvk_c PRIVATE other_lib)" "${files}" "${ui}"
      "tvk_c \\(compute\\) links other_lib, which its tvk_library does not declare")
probe(unknown_outside_library fail "${base}" "tvk_library(NAME tvk_c LAYER compute SOURCES compute.c EXTERNAL other_lib)"
      "${files}" "${ui}" "tvk_c \\(compute\\) links other_lib, an outside library tvk_library does not know")
probe(widgets_below_ui fail "${base}" "${compute}" "tvk_library(NAME tvk_f LAYER files SOURCES files.c EXTERNAL Qt5::Widgets)"
      "${ui}" "tvk_f \\(files\\) links Qt5::Widgets")
probe(widgets_through_a_library fail "${base}" "${compute}" "tvk_library(NAME tvk_f LAYER files SOURCES files.c DEPENDS tvk_prompts)"
      "${ui}" "tvk_f \\(files\\) uses Qt Widgets through tvk_prompts")
probe(vtk_outside_its_users fail "${base}" "tvk_library(NAME tvk_c LAYER compute SOURCES compute.c PRIVATE_EXTERNAL VTK::CommonCore)"
      "${files}" "${ui}" "tvk_c \\(compute\\) links VTK::CommonCore: VTK is for")
probe(layer_not_its_folder fail "${base}" "tvk_library(NAME tvk_c LAYER ui SOURCES compute.c)" "${files}" "${ui}"
      "tvk_library\\(tvk_c\\): declared in layer ui but its folder is src/compute")
probe(global_include_path fail "${base}" "include_directories(\${CMAKE_CURRENT_SOURCE_DIR})|${compute}" "${files}" "${ui}"
      "tvk_library\\(tvk_c\\): a global include path")
# The declaration is also what a library may publish and where it may look for headers.
probe(private_dependency_made_public fail "${base}" "${compute}" "${files}|target_link_libraries(tvk_f PUBLIC tvk_b)"
      "${ui}" "tvk_f \\(files\\) links tvk_b \\(base\\) PUBLIC, which its tvk_library declares PRIVATE")
probe(include_path_by_hand fail "${base}" "${compute}|target_include_directories(tvk_c PRIVATE \${PROJECT_SOURCE_DIR}/src)"
      "${files}" "${ui}" "tvk_c \\(compute\\) has the include path src, which its tvk_library does not give: it reaches the headers of tvk_b \\(base\\), tvk_f \\(files\\)")
probe(global_include_path_after_the_declaration fail "${base}" "${compute}|include_directories(\${PROJECT_SOURCE_DIR}/src/files)"
      "${files}" "${ui}" "tvk_c \\(compute\\) gets the global include path src/files \\(an include_directories\\(\\) after its tvk_library\\): it reaches the headers of tvk_f \\(files\\)")
probe(sibling_header_by_bare_name fail
      "${base}|tvk_library(NAME tvk_b2 LAYER base SOURCES base2.c)|file(WRITE \${CMAKE_CURRENT_SOURCE_DIR}/base2.c \"#include \\\"base.h\\\"\\n\")"
      "${compute}" "${files}" "${ui}"
      "tvk_b2 \\(base\\) includes \"base.h\" in src/base/base2.c by its bare name: src/base/base.h is a header of tvk_b \\(base\\)")
probe(own_header_by_bare_name pass "${base}"
      "${compute}|file(WRITE \${CMAKE_CURRENT_SOURCE_DIR}/compute.c \"#include \\\"compute.h\\\"\\n#include \\\"internal/hidden.h\\\"\\n\")"
      "${files}" "${ui}")

message("${count} probes, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "tvk_library: ${failures} of ${count} probes failed")
endif()
