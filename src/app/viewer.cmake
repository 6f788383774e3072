# The viewer executable and its creation code (full builds only; included by src/CMakeLists.txt after every
# subsystem library exists).

# tvk_app: start-up (RunViewer), manager creation (ViewerCore::ViewerCore), ViewerIniter, and the icon set.
add_library(tvk_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/viewer_core_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewer_initer.cpp ${CMAKE_CURRENT_LIST_DIR}/viewer_initer.h
  ${CMAKE_CURRENT_LIST_DIR}/viewer_main.cpp ${CMAKE_CURRENT_LIST_DIR}/viewer_main.h
  ${CMAKE_CURRENT_LIST_DIR}/widget_report.cpp ${CMAKE_CURRENT_LIST_DIR}/widget_report.h
  ${CMAKE_SOURCE_DIR}/resources/resources.qrc
)
target_link_libraries(tvk_app PUBLIC tvk_core tvk_ui VTK::GUISupportQt)
# Every subsystem library that exists is linked; each later subsystem fills its slot in viewer_core_create.cpp.
foreach(lib IN ITEMS tvk_crc tvk_sdk tvk_classic tvk_device tvk_compute tvk_pipeline tvk_files tvk_playback tvk_convert tvk_scene tvk_ui_device
                     tvk_lidar_visualizer tvk_firmware tvk_cloud)
  if(TARGET ${lib})
    target_link_libraries(tvk_app PUBLIC ${lib})
  endif()
endforeach()

add_executable(tavik-viewer ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tavik-viewer PRIVATE tvk_app)
vtk_module_autoinit(TARGETS tavik-viewer MODULES ${VTK_LIBRARIES})
# Output: ${TVK_STAGE_DIR}/bin (CMAKE_RUNTIME_OUTPUT_DIRECTORY), next to the staged data/ and doc/ folders.

# Staged layout in the build tree, mirroring the installed one (<root>/bin, <root>/data/..., <root>/doc/...).
file(MAKE_DIRECTORY ${TVK_STAGE_DIR}/data/config ${TVK_STAGE_DIR}/data/model "${TVK_STAGE_DIR}/doc/user manual")

install(TARGETS tavik-viewer RUNTIME DESTINATION bin)
install(DIRECTORY DESTINATION data/config)
install(DIRECTORY DESTINATION data/model)
install(DIRECTORY DESTINATION "doc/user manual")
