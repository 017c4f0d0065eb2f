# The ImGui bridge's file table: opens, reads and closes of plugins' ImGui files on several threads.
vorn_tsan(imgui_files
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge_calls.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_wrap.cpp ${VORN_IMGUI_GEN}/imgui_tables.cpp
          ${VORN_IMGUI_GEN}/imgui_wrappers.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  LIBS -I/usr/include/imgui -I${CMAKE_BINARY_DIR} -I${CMAKE_SOURCE_DIR}/tests -limgui -lstb
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_wrap.h ${CMAKE_SOURCE_DIR}/tests/fuzz/imgui_alone.h)
if(TARGET tsan_imgui_files_bin)
  add_dependencies(tsan_imgui_files_bin imgui_bridge_tables)
endif()
