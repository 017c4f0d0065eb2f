# The control channel's command lines and the VORN_INPUT pieces, the commands running against recording
# stand-ins of the renderer, the tools and guest memory (a small committed window).
file(GLOB fuzz_control_config_srcs ${CMAKE_SOURCE_DIR}/runtime/shell/config_*.cpp)
set(fuzz_control_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_control_seeds)
file(WRITE ${fuzz_control_seeds}/lines "A 5 60\nvpad\nvpad 0 0 1\nact Dodge 3\nptr 10 20 1\npeek 8000000 9\npoke 8000004 1\n")
file(WRITE ${fuzz_control_seeds}/memory "find 0100\nmemsave 8000000 10 a.bin\nprotect 8000000 10\nsdltext café ok\n")
file(WRITE ${fuzz_control_seeds}/steps "120:A:10\n200:STICK_UP:30\nx:A:1\n")
vorn_fuzz(control
  SOURCES ${fuzz_control_config_srcs} ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/standin_renderer.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/draw/hud_preview_boxes.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_table.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_file.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/act_live.cpp ${CMAKE_SOURCE_DIR}/runtime/input/act_sample.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/control.cpp ${CMAKE_SOURCE_DIR}/runtime/input/host_input.cpp
          ${CMAKE_SOURCE_DIR}/tests/standin/menu_none.cpp ${CMAKE_SOURCE_DIR}/runtime/game/standin_ticks.cpp ${CMAKE_SOURCE_DIR}/tests/standin/chat_none.cpp
          ${CMAKE_SOURCE_DIR}/tests/standin/devtools_none.cpp
  ARGS -runs=20000 -max_len=400 -close_fd_mask=2 SEED_DIRS ${fuzz_control_seeds}
  ENV SDL_VIDEODRIVER=dummy)
