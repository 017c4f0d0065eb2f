# The room messages: the room client's packet handling with the hubs' room callbacks behind it, and the
# room server's join requests, game information and relay; built over the layer's own sources with its
# outside calls reduced to stubs (the room server itself included).
vorn_fuzz(room SOURCES ${fuzz_ldn_sources} ${CMAKE_SOURCE_DIR}/runtime/net/room_server.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests -DLDN_ALONE_ROOM_SERVER LIBS -lenet -lzstd
  ARGS -runs=30000 -max_len=4096 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ldn_internal.h ${CMAKE_SOURCE_DIR}/runtime/net/room_internal.h
          ${CMAKE_SOURCE_DIR}/runtime/net/room_wire.h ${CMAKE_SOURCE_DIR}/runtime/net/room_hub.h
          ${CMAKE_SOURCE_DIR}/tests/net/ldn_alone.h)
