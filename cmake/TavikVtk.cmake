# tvk_find_vtk(): finds VTK 9.1, the VTK the scene's renderer is written for, or stops the configuration saying
# why. The renderer builds on VTK 9.1's own workings: its cloud mapper overrides protected methods of VTK's
# OpenGL poly-data mapper (the index buffer build, the draw, the vertex attribute layout), and its frame
# painter sets VTK's erase, buffer-swap and camera state around every pass of a frame drawn in slices. Another
# VTK may well compile and still draw the sliced frames wrongly, so no other is taken. (A macro: the variables
# VTK's package sets, VTK_LIBRARIES among them, belong to the caller's scope.)
macro(tvk_find_vtk)
  find_package(VTK 9.1...<9.2 QUIET)
  if(NOT VTK_FOUND)
    set(tvk_vtk_why
      "The viewer's 3D scene is written for VTK 9.1: its cloud mapper overrides protected methods of VTK 9.1's "
      "OpenGL poly-data mapper, and its frame painter sets VTK's erase, buffer-swap and camera state around every "
      "slice of a frame. Another VTK may build and still draw the frames wrongly.")
    string(JOIN "" tvk_vtk_why ${tvk_vtk_why})
    if(VTK_CONSIDERED_VERSIONS)
      set(tvk_vtk_found "")
      foreach(tvk_vtk_version tvk_vtk_config IN ZIP_LISTS VTK_CONSIDERED_VERSIONS VTK_CONSIDERED_CONFIGS)
        string(APPEND tvk_vtk_found "\n  VTK ${tvk_vtk_version} (${tvk_vtk_config})")
      endforeach()
      message(FATAL_ERROR "VTK 9.1 is needed, but only another VTK was found:${tvk_vtk_found}\n${tvk_vtk_why}\n"
        "Install VTK 9.1 (Debian 12: libvtk9-dev libvtk9-qt-dev) or set VTK_DIR to the folder of its "
        "vtk-config.cmake.")
    else()
      message(FATAL_ERROR "VTK 9.1 was not found.\n${tvk_vtk_why}\n"
        "Install VTK 9.1 (Debian 12: libvtk9-dev libvtk9-qt-dev) or set VTK_DIR to the folder of its "
        "vtk-config.cmake.")
    endif()
  endif()
endmacro()
