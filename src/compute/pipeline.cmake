# The live point pipeline: per-sensor point computers, frame assembly and display ring, the compute module and
# the area-pick statistics (plain display clouds; the scene converts them).
tvk_library(NAME tvk_pipeline LAYER compute SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/point_computer.cpp ${CMAKE_CURRENT_LIST_DIR}/point_computer.h
  ${CMAKE_CURRENT_LIST_DIR}/point_computer_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/point_computer_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/compute_pcl_module.cpp ${CMAKE_CURRENT_LIST_DIR}/compute_pcl_module.h
  ${CMAKE_CURRENT_LIST_DIR}/analyze_pcl_module.cpp ${CMAKE_CURRENT_LIST_DIR}/analyze_pcl_module.h
  DEPENDS tvk_compute tvk_device tvk_base EXTERNAL Threads::Threads Qt5::Core)
