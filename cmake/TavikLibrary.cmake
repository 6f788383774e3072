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
#     through one of our libraries that uses it), VTK or PCL outside their few users.
# Links and dependencies are checked once every CMakeLists.txt has been read (a library may name one declared
# later), the rest at the declaration.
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
  set_target_properties(${name} PROPERTIES TVK_LAYER ${L_LAYER} TVK_DECLARED "${declared}" TVK_DEPENDS "${deps}"
                        TVK_USES_WIDGETS ${uses_widgets})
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
  if(errors)
    message(FATAL_ERROR "Library dependencies refused (see tvk_library in cmake/TavikLibrary.cmake):${errors}")
  endif()
endfunction()
