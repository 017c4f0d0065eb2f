# The menu widget hooks on a game thread running the fake game's widgets, the pointer's requests and
# nudges on the main thread, and a presenting thread running menu learning on reported 2D pieces.
vorn_tsan(menuptr
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/input/menuptr_geoms.cpp ${CMAKE_SOURCE_DIR}/runtime/input/menuptr_hooks.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/menuptr_pointer.cpp ${CMAKE_SOURCE_DIR}/runtime/input/menulearn.cpp
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_gen.cpp ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_input_only.cpp
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame_tables.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/menuptr.h ${CMAKE_SOURCE_DIR}/runtime/input/menulearn.h ${CMAKE_SOURCE_DIR}/runtime/input/menuptr_addrs.h
          ${CMAKE_SOURCE_DIR}/tests/fakegame/fakegame.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h)
