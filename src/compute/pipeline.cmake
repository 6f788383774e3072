# The live point pipeline: per-sensor point computers, frame assembly and display ring, the compute module and
# the area-pick statistics (plain display clouds; the scene converts them).
add_library(tvk_pipeline STATIC
  ${CMAKE_CURRENT_LIST_DIR}/point_computer.cpp ${CMAKE_CURRENT_LIST_DIR}/point_computer.h
  ${CMAKE_CURRENT_LIST_DIR}/point_computer_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/point_computer_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/compute_pcl_module.cpp ${CMAKE_CURRENT_LIST_DIR}/compute_pcl_module.h
  ${CMAKE_CURRENT_LIST_DIR}/analyze_pcl_module.cpp ${CMAKE_CURRENT_LIST_DIR}/analyze_pcl_module.h
)
tvk_subsystem_headers(tvk_pipeline compute)
target_link_libraries(tvk_pipeline PUBLIC tvk_compute tvk_device tvk_base Threads::Threads Qt5::Core)
