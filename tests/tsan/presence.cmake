# Rich presence's kept hunter name: the friends thread reads it while the game thread's passes write it,
# over the part's own sources with the rest of the program reduced to stand-ins.
vorn_tsan(presence
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/presence.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
          ${CMAKE_SOURCE_DIR}/tests/game/presence_alone.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/presence_alone.h ${CMAKE_SOURCE_DIR}/runtime/game/presence.h
          ${CMAKE_SOURCE_DIR}/runtime/game/presence_addrs.h)
