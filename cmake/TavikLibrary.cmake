# tvk_library: every library under src/ is declared with its layer and everything it links, and the
# declaration is checked when the project is configured.
#
# tvk_library(NAME <target> LAYER <layer> [INTERFACE]
#             SOURCES <file>...
#             DEPENDS <tvk library>...            (public: users of <target> get them too)
#             PRIVATE_DEPENDS <tvk library>...
#             EXTERNAL <outside library>...       (public)
#             PRIVATE_EXTERNAL <outside library>...)
#
# Layers, from the bottom up (a library uses only libraries of its own layer or below):
#   base < protocol < device < compute < files < scene < (lidar_visualizer, firmware, cloud) < ui < app
# LAYER must be the first folder under src/ of the library's CMakeLists.txt.
#
# Configuration fails, naming both libraries, when a library
#   - depends on a library of a higher layer;
#   - depends on something that is not a library declared with tvk_library;
#   - links anything it did not declare (a target_link_libraries() of its own, a link through a variable);
#   - uses an outside library where the table below does not allow it: Qt Widgets below the ui layer (also
#     through one of our libraries that uses it), VTK or PCL outside their few users;
#   - links PUBLIC what it declares private (a target_link_libraries(x PUBLIC y) where y is a PRIVATE_DEPENDS
#     or PRIVATE_EXTERNAL);
#   - has an include path its declaration does not give (a target_include_directories() of its own, or an
#     include_directories() written after the declaration), naming the libraries whose headers the path reaches;
#   - includes a header of another library (a sibling in the same folder) by its bare name, which finds it
#     beside the including file or in the library's own folder without a link.
# Links, their visibility, include paths and includes are checked once every CMakeLists.txt has been read (a
# library may name one declared later), the rest at the declaration.
# Outside libraries are named as targets: Qt5::<module>, Threads::Threads, VTK::<module>, and PCL (all of
# PCL_LIBRARIES) or PCL::common (PCL_COMMON_LIBRARIES), which this function expands.
#
# Headers: the library publishes its own headers (the .h files among SOURCES) by their path under src/
# ("files/tvk/pcl_saver.h") through an include root of its own that holds just them; a header in an
# `internal/` or `detail/` folder is not published. Another library or a test reaches a header only by
# linking the library that lists it. The library's own folder is a private include directory (bare includes
# of its own headers, published or not). A global include_directories() is refused.

set(TVK_LAYER_ORDER base protocol device compute files scene "lidar_visualizer firmware cloud" ui app)
# Libraries below the ui layer that may show widgets: the prompts, the 3D scene and the feature windows.
set(TVK_WIDGETS_BELOW_UI tvk_prompts tvk_scene tvk_lidar_visualizer tvk_firmware_ui tvk_cloud_widgets)
# The only users of VTK and of PCL.
set(TVK_VTK_USERS tvk_scene tvk_lidar_visualizer tvk_app)
set(TVK_PCL_USERS tvk_scene)
list(JOIN TVK_WIDGETS_BELOW_UI ", " _tvk_widgets_text)
list(JOIN TVK_VTK_USERS ", " _tvk_vtk_text)
list(JOIN TVK_PCL_USERS ", " _tvk_pcl_text)
# The folder whose sub-folders are the subsystems (test projects set their own before including this file).
if(NOT TVK_LIBRARY_SOURCE_ROOT)
  set(TVK_LIBRARY_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)
endif()

# Index of a layer in TVK_LAYER_ORDER (the three feature subsystems share one), or -1.
function(_tvk_layer_index layer out)
  set(i 0)
  foreach(group IN LISTS TVK_LAYER_ORDER)
    string(REPLACE " " ";" names "${group}")
    if(layer IN_LIST names)
      set(${out} ${i} PARENT_SCOPE)
      return()
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# The family of an outside library (Qt, Widgets, Threads, VTK, PCL), or "" when it is not one we know.
function(_tvk_external_family item out)
  if(item STREQUAL "Qt5::Widgets")
    set(f Widgets)
  elseif(item MATCHES "^Qt5::[A-Za-z]+$")
    set(f Qt)
  elseif(item STREQUAL "Threads::Threads")
    set(f Threads)
  elseif(item MATCHES "^VTK::[A-Za-z0-9_]+$" OR item STREQUAL "OpenGL::GL")
    # OpenGL is the render layer's, as VTK is.
    set(f VTK)
  elseif(item STREQUAL "PCL" OR item STREQUAL "PCL::common")
    set(f PCL)
  else()
    set(f "")
  endif()
  set(${out} "${f}" PARENT_SCOPE)
endfunction()

function(tvk_library)
  cmake_parse_arguments(L "INTERFACE" "NAME;LAYER" "SOURCES;DEPENDS;PRIVATE_DEPENDS;EXTERNAL;PRIVATE_EXTERNAL"
                        ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tvk_library(${L_NAME}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  set(name ${L_NAME})
  _tvk_layer_index("${L_LAYER}" own_index)
  if(own_index LESS 0)
    message(FATAL_ERROR "tvk_library(${name}): unknown layer \"${L_LAYER}\" (layers: ${TVK_LAYER_ORDER})")
  endif()
  file(RELATIVE_PATH rel_dir ${TVK_LIBRARY_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder_layer "${rel_dir}")
  if(NOT folder_layer STREQUAL L_LAYER)
    message(FATAL_ERROR "tvk_library(${name}): declared in layer ${L_LAYER} but its folder is src/${rel_dir}")
  endif()
  get_directory_property(global_includes INCLUDE_DIRECTORIES)
  if(global_includes)
    message(FATAL_ERROR "tvk_library(${name}): a global include path (${global_includes}) reaches src/${rel_dir}: "
                        "each library publishes its own headers")
  endif()

  # Outside libraries: known families, each where the table allows it.
  _tvk_layer_index(ui ui_index)
  set(public_external "")
  set(private_external "")
  set(uses_widgets FALSE)
  foreach(kind public private)
    if(kind STREQUAL "public")
      set(items ${L_EXTERNAL})
    else()
      set(items ${L_PRIVATE_EXTERNAL})
    endif()
    foreach(item IN LISTS items)
      _tvk_external_family("${item}" family)
      if(family STREQUAL "")
        message(FATAL_ERROR "${name} (${L_LAYER}) links ${item}, an outside library tvk_library does not know "
                            "(add its family to cmake/TavikLibrary.cmake)")
      elseif(family STREQUAL "Widgets")
        set(uses_widgets TRUE)
      elseif(family STREQUAL "VTK" AND NOT name IN_LIST TVK_VTK_USERS)
        message(FATAL_ERROR "${name} (${L_LAYER}) links ${item}: VTK is for ${_tvk_vtk_text} only")
      elseif(family STREQUAL "PCL" AND NOT name IN_LIST TVK_PCL_USERS)
        message(FATAL_ERROR "${name} (${L_LAYER}) links ${item}: PCL is for ${_tvk_pcl_text} only")
      endif()
      if(item STREQUAL "PCL")
        set(item ${PCL_LIBRARIES})
      elseif(item STREQUAL "PCL::common")
        set(item ${PCL_COMMON_LIBRARIES})
      endif()
      list(APPEND ${kind}_external ${item})
    endforeach()
  endforeach()
  if(uses_widgets AND own_index LESS ui_index AND NOT name IN_LIST TVK_WIDGETS_BELOW_UI)
    message(FATAL_ERROR "${name} (${L_LAYER}) links Qt5::Widgets: widgets belong to the ui layer and above "
                        "(or to ${_tvk_widgets_text})")
  endif()

  if(L_INTERFACE)
    add_library(${name} INTERFACE ${L_SOURCES})
    set(pub INTERFACE)
    set(priv INTERFACE)  # an interface library has no link of its own
  else()
    add_library(${name} STATIC ${L_SOURCES})
    # Most of a library's files parse the same Qt (and, in the render layer, VTK/PCL) headers: compiled in
    # batches, each batch parses them once. A name in an anonymous namespace must be unique in its library.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # Fuzzing builds instrument every library for coverage so the fuzzers can steer into the parsers (the
    # tests and tools linked with them need none).
    if(TVK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    set(pub PUBLIC)
    set(priv PRIVATE)
  endif()
  target_link_libraries(${name} ${pub} ${L_DEPENDS} ${public_external} ${priv} ${L_PRIVATE_DEPENDS} ${private_external})

  # The include root: a link to each published header at its path under src/.
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(REMOVE_RECURSE ${root})
  foreach(source IN LISTS L_SOURCES)
    if(NOT source MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(abs ${source} ABSOLUTE)
    file(RELATIVE_PATH rel ${TVK_LIBRARY_SOURCE_ROOT} ${abs})
    if(rel MATCHES "(^|/)(internal|detail)/")
      continue()
    endif()
    get_filename_component(parent ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${abs} ${root}/${rel} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${root})
  if(L_INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
  else()
    target_include_directories(${name} PUBLIC ${root} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  set(deps ${L_DEPENDS} ${L_PRIVATE_DEPENDS})
  set(declared ${deps} ${public_external} ${private_external})
  # What the checks below compare with: the public part of the declaration, the include paths it gives, and the
  # library's files (each header is known by its owner, so that a bare include of a sibling's header is seen).
  set(sources "")
  foreach(source IN LISTS L_SOURCES)
    get_filename_component(abs ${source} ABSOLUTE)
    list(APPEND sources ${abs})
    if(abs MATCHES "\\.(h|hpp)$")
      set_property(GLOBAL APPEND PROPERTY "TVK_HEADER_OWNERS:${abs}" ${name})
    endif()
  endforeach()
  set(includes ${root} ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/include)
  if(NOT L_INTERFACE)
    list(APPEND includes ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_target_properties(${name} PROPERTIES TVK_LAYER ${L_LAYER} TVK_DECLARED "${declared}" TVK_DEPENDS "${deps}"
                        TVK_PUBLIC "${L_DEPENDS};${public_external}" TVK_USES_WIDGETS ${uses_widgets}
                        TVK_FOLDER ${CMAKE_CURRENT_SOURCE_DIR} TVK_INCLUDE_ROOT ${root} TVK_INCLUDES "${includes}"
                        TVK_FILES "${sources}")
  set_property(GLOBAL APPEND PROPERTY TVK_LIBRARIES ${name})
  get_property(deferred GLOBAL PROPERTY TVK_LIBRARY_CHECK_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY TVK_LIBRARY_CHECK_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tvk_check_library_links)
  endif()
endfunction()

# Once every CMakeLists.txt has been read: each declared dependency is a library declared with tvk_library, of
# the same layer or below; Qt Widgets reach no library below the ui layer through another; and each library
# links exactly what it declared (a link added later by hand, or through a variable, is refused). Every
# message names both ends.
function(_tvk_check_library_links)
  get_property(libraries GLOBAL PROPERTY TVK_LIBRARIES)
  _tvk_layer_index(ui ui_index)
  set(errors "")
  # Widgets through our own libraries (to a fixed point: a library using one that uses them uses them).
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(name IN LISTS libraries)
      get_target_property(uses ${name} TVK_USES_WIDGETS)
      if(uses)
        continue()
      endif()
      get_target_property(deps ${name} TVK_DEPENDS)
      foreach(dep IN LISTS deps)
        if(dep IN_LIST libraries)
          get_target_property(dep_uses ${dep} TVK_USES_WIDGETS)
          if(dep_uses)
            set_target_properties(${name} PROPERTIES TVK_USES_WIDGETS TRUE TVK_WIDGETS_THROUGH ${dep})
            set(changed TRUE)
            break()
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  foreach(name IN LISTS libraries)
    get_target_property(declared ${name} TVK_DECLARED)
    get_target_property(layer ${name} TVK_LAYER)
    _tvk_layer_index("${layer}" own_index)
    get_target_property(deps ${name} TVK_DEPENDS)
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST libraries)
        string(APPEND errors "\n  ${name} (${layer}) depends on ${dep}, which is not a library declared with "
                             "tvk_library (an undeclared dependency)")
        continue()
      endif()
      get_target_property(dep_layer ${dep} TVK_LAYER)
      _tvk_layer_index("${dep_layer}" dep_index)
      if(dep_index GREATER own_index)
        string(APPEND errors "\n  ${name} (${layer}) depends on ${dep} (${dep_layer}): a higher layer")
      endif()
    endforeach()
    get_target_property(through ${name} TVK_WIDGETS_THROUGH)
    if(through AND own_index LESS ui_index AND NOT name IN_LIST TVK_WIDGETS_BELOW_UI)
      string(APPEND errors "\n  ${name} (${layer}) uses Qt Widgets through ${through}: widgets belong to the ui "
                           "layer and above (or to ${_tvk_widgets_text})")
    endif()
    get_target_property(type ${name} TYPE)
    set(linked "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${name} LINK_LIBRARIES)
      if(direct)
        list(APPEND linked ${direct})
      endif()
    endif()
    get_target_property(iface ${name} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND linked ${iface})
    endif()
    list(TRANSFORM linked REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
    list(REMOVE_DUPLICATES linked)
    foreach(item IN LISTS linked)
      if(item IN_LIST declared)
        continue()
      endif()
      if(item IN_LIST libraries)
        get_target_property(item_layer ${item} TVK_LAYER)
        _tvk_layer_index("${item_layer}" item_index)
        if(item_index GREATER own_index)
          string(APPEND errors "\n  ${name} (${layer}) links ${item} (${item_layer}): a higher layer")
        else()
          string(APPEND errors "\n  ${name} (${layer}) links ${item} (${item_layer}), which its tvk_library does "
                               "not declare (an undeclared dependency)")
        endif()
      else()
        string(APPEND errors "\n  ${name} (${layer}) links ${item}, which its tvk_library does not declare")
      endif()
    endforeach()
  endforeach()
  foreach(name IN LISTS libraries)
    _tvk_check_visibility(${name})
    _tvk_check_include_paths(${name} "${libraries}")
    _tvk_check_bare_includes(${name})
  endforeach()
  if(errors)
    message(FATAL_ERROR "Library dependencies refused (see tvk_library in cmake/TavikLibrary.cmake):${errors}")
  endif()
endfunction()

# The path as the messages show it: under the project, relative to it.
function(_tvk_shown_path path out)
  string(FIND "${path}/" "${CMAKE_SOURCE_DIR}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# "name (layer)" of each library but `self` whose headers or include root lie in `path` or below.
function(_tvk_reached_by path self libraries out)
  set(reached "")
  foreach(other IN LISTS libraries)
    if(other STREQUAL self)
      continue()
    endif()
    get_target_property(root ${other} TVK_INCLUDE_ROOT)
    get_target_property(files ${other} TVK_FILES)
    set(hit FALSE)
    foreach(f IN LISTS root files)
      if(f STREQUAL root OR f MATCHES "\\.(h|hpp)$")
        string(FIND "${f}/" "${path}/" at)
        if(at EQUAL 0)
          set(hit TRUE)
          break()
        endif()
      endif()
    endforeach()
    if(hit)
      get_target_property(other_layer ${other} TVK_LAYER)
      list(APPEND reached "${other} (${other_layer})")
    endif()
  endforeach()
  list(JOIN reached ", " reached)
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# A library links PUBLIC only what its declaration makes public: a private dependency made public by hand
# (target_link_libraries(x PUBLIC y) where the declaration says PRIVATE) hands y's headers and links to every
# user of x. An interface library has no private part.
function(_tvk_check_visibility name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  get_target_property(layer ${name} TVK_LAYER)
  get_target_property(declared ${name} TVK_DECLARED)
  get_target_property(public ${name} TVK_PUBLIC)
  get_target_property(iface ${name} INTERFACE_LINK_LIBRARIES)
  if(NOT iface)
    return()
  endif()
  list(REMOVE_DUPLICATES iface)
  foreach(item IN LISTS iface)
    # Private as declared, public as declared, or undeclared (reported above). Only targets are compared: CMake
    # hands a library file named by its path (some of PCL's) to the users of a static library either way.
    if(item MATCHES "^\\$<LINK_ONLY:" OR item IN_LIST public OR NOT item IN_LIST declared OR NOT TARGET ${item})
      continue()
    endif()
    get_target_property(item_layer ${item} TVK_LAYER)
    if(item_layer)
      set(shown "${item} (${item_layer})")
    else()
      set(shown "${item}")
    endif()
    string(APPEND errors "\n  ${name} (${layer}) links ${shown} PUBLIC, which its tvk_library declares PRIVATE "
                         "(a private dependency made public by hand)")
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# A library's include paths are the ones its declaration gives: its include root, its own folder (private),
# and the folder of the forms Qt generates for it. Any other path, added to the library by hand or by an
# include_directories() written after the declaration, reaches headers without a link.
function(_tvk_check_include_paths name libraries)
  get_target_property(layer ${name} TVK_LAYER)
  get_target_property(allowed ${name} TVK_INCLUDES)
  get_target_property(folder ${name} TVK_FOLDER)
  get_target_property(type ${name} TYPE)
  set(paths "")
  set(props INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props INCLUDE_DIRECTORIES)
  endif()
  foreach(prop IN LISTS props)
    get_target_property(value ${name} ${prop})
    if(value)
      list(APPEND paths ${value})
    endif()
  endforeach()
  get_directory_property(global DIRECTORY ${folder} INCLUDE_DIRECTORIES)
  list(TRANSFORM paths REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1")
  list(REMOVE_DUPLICATES paths)
  foreach(path IN LISTS paths)
    if(path IN_LIST allowed)
      continue()
    endif()
    set(raw "${path}")
    if(NOT path MATCHES "^\\$<")
      cmake_path(NORMAL_PATH path)
      string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
      if(path IN_LIST allowed)
        continue()
      endif()
    endif()
    _tvk_reached_by("${path}" ${name} "${libraries}" reached)
    _tvk_shown_path("${path}" shown)
    if(raw IN_LIST global)
      set(how "gets the global include path ${shown} (an include_directories() after its tvk_library)")
    else()
      set(how "has the include path ${shown}, which its tvk_library does not give")
    endif()
    if(reached)
      string(APPEND errors "\n  ${name} (${layer}) ${how}: it reaches the headers of ${reached} (a library "
                           "reaches another's headers by linking it)")
    else()
      string(APPEND errors "\n  ${name} (${layer}) ${how}")
    endif()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# A header of another library included by its bare name: found beside the including file or in the library's
# own folder (a sibling declared in the same folder), it is reached without a link, past the include root.
# Another library's header is included by its path under src/, through a declared link.
function(_tvk_check_bare_includes name)
  get_target_property(layer ${name} TVK_LAYER)
  get_target_property(folder ${name} TVK_FOLDER)
  get_target_property(files ${name} TVK_FILES)
  set(reported "")
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp)$" OR NOT EXISTS ${file})
      continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    get_filename_component(beside ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX MATCH "[\"<]([^\">]+)[\">]" match "${line}")
      set(included "${CMAKE_MATCH_1}")
      if(match MATCHES "^\"")
        set(candidates ${beside}/${included} ${folder}/${included})
      else()
        set(candidates ${folder}/${included})
      endif()
      foreach(candidate IN LISTS candidates)
        if(NOT EXISTS ${candidate} OR IS_DIRECTORY ${candidate})
          continue()
        endif()
        cmake_path(NORMAL_PATH candidate)
        get_property(owners GLOBAL PROPERTY "TVK_HEADER_OWNERS:${candidate}")
        if(owners AND NOT name IN_LIST owners AND NOT "${file}|${candidate}" IN_LIST reported)
          list(APPEND reported "${file}|${candidate}")
          list(GET owners 0 owner)
          get_target_property(owner_layer ${owner} TVK_LAYER)
          _tvk_shown_path(${file} shown_file)
          _tvk_shown_path(${candidate} shown_header)
          string(APPEND errors "\n  ${name} (${layer}) includes \"${included}\" in ${shown_file} by its bare name: "
                               "${shown_header} is a header of ${owner} (${owner_layer}), included by its path "
                               "under src/ through a declared link")
        endif()
        break()  # the first file found is the one the compiler takes
      endforeach()
    endforeach()
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()
