vorn_tsan(overlay_input
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_input.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/imgui_compat.cpp
  LIBS -I/usr/include/imgui -I/usr/include/stb -limgui -lstb
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_internal.h ${CMAKE_SOURCE_DIR}/runtime/ui/imgui_compat.h)
