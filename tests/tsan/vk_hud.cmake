# The HUD's preview-box slots, written on the render thread and read by the camera patch of the game thread.
file(GLOB tsan_vk_hud_config ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_tsan(vk_hud
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
          ${tsan_vk_hud_config} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud.h ${CMAKE_SOURCE_DIR}/tests/vk/hud_alone.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/renderer.h)
