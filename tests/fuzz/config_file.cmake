file(GLOB fuzz_config_file_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_fuzz(config_file
  SOURCES ${fuzz_config_file_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
  ARGS -runs=250 -max_len=13000 -close_fd_mask=2)
