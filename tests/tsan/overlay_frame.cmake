vorn_tsan(overlay_frame
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_frame.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_draw.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_input.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/imgui_compat.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_status.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_loading.cpp
  LIBS -I/usr/include/imgui -I/usr/include/stb -limgui -lstb
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_internal.h ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_vk.h
          ${CMAKE_SOURCE_DIR}/runtime/ui/overlay_snapshot.h)
