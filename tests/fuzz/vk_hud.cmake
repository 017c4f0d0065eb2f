file(GLOB fuzz_vk_hud_config ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_fuzz(vk_hud
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
          ${fuzz_vk_hud_config} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud.h ${CMAKE_SOURCE_DIR}/tests/vk/hud_alone.h
  ARGS -runs=30000 -max_len=4000 -close_fd_mask=2)
