# The button prompts: textures seen on a renderer thread, frames on a present thread, the art-row hooks
# on a guest thread running the fake game, and the bindings changing on the main thread, over the real
# action layer and settings.
file(GLOB tsan_prompts_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
vorn_tsan(prompts
  SOURCES ${tsan_prompts_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_live.cpp ${CMAKE_SOURCE_DIR}/runtime/input/prompts.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/prompts_data.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_gen.cpp ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_input_only.cpp
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_tables.cpp ${CMAKE_SOURCE_DIR}/tests/support/prompts_files.cpp
  LIBS -lz
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/prompts.h ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame.h
          ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h)
