file(GLOB tsan_act_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_tsan(act_live
  SOURCES ${tsan_act_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/hud_preview_boxes.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_live.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_sample.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/act_live.h ${CMAKE_SOURCE_DIR}/runtime/input/actions.h)
