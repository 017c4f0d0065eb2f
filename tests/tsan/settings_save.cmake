# The settings panel's save while the second display's thread reads the settings it hands over, over the
# real settings layer, action layer and bottom HUD.
file(GLOB tsan_save_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_tsan(settings_save
  SOURCES ${tsan_save_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_live.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_rows.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/settings_text.cpp ${VORN_TEXTS_GEN}/settings_text_tables.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud_slots.cpp
          ${CMAKE_SOURCE_DIR}/runtime/ui/settings_save.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/settings_state.cpp
  LIBS -I/usr/include/imgui -I${CMAKE_BINARY_DIR}/gen -limgui -lstb
  DEPENDS settings_texts ${CMAKE_SOURCE_DIR}/runtime/ui/settings_internal.h ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.h)
