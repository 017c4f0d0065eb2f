# The local RyuLDN server's threads (accept, housekeeping, a reader and a writer per session) with 16
# clients at work and Stop arriving, built over the server's own sources.
vorn_tsan(ryuldn
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_lobby.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.h ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.h
          ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_internal.h)
