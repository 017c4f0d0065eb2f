# The action layer, the publication of input and the mods' share of host input, each against the
# settings layer it reads.
file(GLOB tsan_act_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
set(tsan_act_srcs ${tsan_act_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
    ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
    ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
    ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp
    ${CMAKE_SOURCE_DIR}/runtime/input/act_live.cpp)
vorn_tsan(act_live
  SOURCES ${tsan_act_srcs} ${CMAKE_SOURCE_DIR}/runtime/input/act_sample.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/act_live.h ${CMAKE_SOURCE_DIR}/runtime/input/actions.h)
vorn_tsan(input_pub
  SOURCES ${tsan_act_srcs} ${CMAKE_SOURCE_DIR}/runtime/input/input_pub.cpp
          ${CMAKE_SOURCE_DIR}/runtime/game/standin_ticks.cpp ${CMAKE_SOURCE_DIR}/tests/standin/chat_none.cpp ${CMAKE_SOURCE_DIR}/tests/standin/villagehub_none.cpp ${CMAKE_SOURCE_DIR}/tests/standin/netsync_none.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/input_pub.h ${CMAKE_SOURCE_DIR}/runtime/input/act_live.h)
vorn_tsan(mods_share
  SOURCES ${tsan_act_srcs} ${CMAKE_SOURCE_DIR}/runtime/input/act_sample.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/host_input.cpp ${CMAKE_SOURCE_DIR}/tests/standin/menu_none.cpp
          ${CMAKE_SOURCE_DIR}/runtime/game/standin_ticks.cpp ${CMAKE_SOURCE_DIR}/tests/standin/chat_none.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/host_input.h ${CMAKE_SOURCE_DIR}/tests/fuzz/host_input_alone.h)
