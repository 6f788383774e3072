# The configuration takes VTK 9.1 only (cmake/TavikVtk.cmake): a scratch project looks for VTK through
# tvk_find_vtk() where the only VTK package is one written here, of each version below, or none at all.
#   cmake -DSOURCE_DIR=<source root> -DOUTPUT=<scratch folder> -P check_vtk_version.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUTPUT})
file(WRITE ${OUTPUT}/project/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(vtk_version_check NONE)
if(NOT VTK_PACKAGE_VERSION STREQUAL "none")
  # A package of that version: its version file as VTK's own (any newer version is compatible, a range is honoured).
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${PREFIX}/lib/cmake/vtk/vtk-config-version.cmake VERSION ${VTK_PACKAGE_VERSION}
                                   COMPATIBILITY AnyNewerVersion)
  file(WRITE ${PREFIX}/lib/cmake/vtk/vtk-config.cmake "set(VTK_LIBRARIES fake::vtk)\n")
endif()
# Only that prefix is searched.
set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH FALSE)
set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH FALSE)
set(CMAKE_FIND_USE_CMAKE_ENVIRONMENT_PATH FALSE)
set(CMAKE_FIND_USE_PACKAGE_REGISTRY FALSE)
set(CMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY FALSE)
set(CMAKE_PREFIX_PATH ${PREFIX})
list(APPEND CMAKE_MODULE_PATH ${SOURCE_DIR}/cmake)
include(TavikVtk)
tvk_find_vtk()
message(STATUS "VTK taken: ${VTK_VERSION} ${VTK_LIBRARIES}")
]=])

# version of the package ("none": no package), whether it is taken, what the configuration says
set(cases "9.1.0|1|VTK taken: 9.1.0 fake::vtk"
          "9.1.7|1|VTK taken: 9.1.7 fake::vtk"
          "9.2.0|0|only another VTK was found:.*VTK 9.2.0 \\(.*vtk-config.cmake\\).*written for VTK 9.1"
          "9.0.3|0|only another VTK was found:.*VTK 9.0.3 .*written for VTK 9.1"
          "none|0|VTK 9.1 was not found.*written for VTK 9.1")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 version)
  list(GET c 1 taken)
  list(GET c 2 expected)
  math(EXPR n "${n} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${OUTPUT}/project -B ${OUTPUT}/build-${n} -DSOURCE_DIR=${SOURCE_DIR}
                          -DPREFIX=${OUTPUT}/prefix-${n} -DVTK_PACKAGE_VERSION=${version}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n *" " " said "${out}${err}")
  if(taken AND NOT result EQUAL 0)
    message(FATAL_ERROR "VTK '${version}' was refused:\n${out}${err}")
  elseif(NOT taken AND result EQUAL 0)
    message(FATAL_ERROR "VTK '${version}' was taken:\n${out}${err}")
  elseif(NOT said MATCHES "${expected}")
    message(FATAL_ERROR "for VTK '${version}' the configuration did not say \"${expected}\":\n${out}${err}")
  endif()
endforeach()
