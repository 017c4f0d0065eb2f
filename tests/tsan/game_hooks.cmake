# The item bar, mouse camera and translator hooks on a game thread running the fake game while the main
# thread queues steps, adds motion and asks the translators' queries.
vorn_tsan(game_hooks
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/input/itembar.cpp ${CMAKE_SOURCE_DIR}/runtime/input/mousecam.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/input_view.cpp ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_gen.cpp ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_input_only.cpp
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_tables.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/game_call.h ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame.h
          ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h)
