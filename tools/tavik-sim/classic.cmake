# Classic-protocol sensor simulator (library tvk_sim_classic), included by the simulator's build.
if(NOT TARGET tvk_sim_classic)
  add_library(tvk_sim_classic STATIC
    ${CMAKE_SOURCE_DIR}/tools/tavik-sim/classic_sensor_sim.cpp
    ${CMAKE_SOURCE_DIR}/tools/tavik-sim/classic_sensor_sim.h)
  target_include_directories(tvk_sim_classic PUBLIC ${CMAKE_SOURCE_DIR}/tools/tavik-sim)
  target_link_libraries(tvk_sim_classic PUBLIC tvk_crc tvk_base Qt5::Core Qt5::Network)
endif()
