# The room server's and the room client's service threads, the room callbacks taking the session lock and
# the keeper joining and leaving, with game threads queueing; built over the layer's own sources with its
# outside calls reduced to stubs (the room server itself included: the define, which the compiler applies
# to every source of the command, keeps the stubs' room server out).
vorn_tsan(room SOURCES ${tsan_ldn_sources} ${CMAKE_SOURCE_DIR}/runtime/net/room_server.cpp
  LIBS -lenet -lzstd -DLDN_ALONE_ROOM_SERVER
  DEPENDS ${tsan_ldn_depends} ${CMAKE_SOURCE_DIR}/runtime/net/room_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/room_wire.h
          ${CMAKE_SOURCE_DIR}/runtime/net/room_hub.h ${CMAKE_SOURCE_DIR}/tests/net/room_probe.h)
