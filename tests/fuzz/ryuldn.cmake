# The local RyuLDN server's parsers of network input, built over its own sources: the stream
# reassembler, and the packet handlers with sessions that have no socket.
set(fuzz_ryuldn_sources ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.cpp
    ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_lobby.cpp)
foreach(t ryuldn_framer ryuldn_handle)
  vorn_fuzz(${t} SOURCES ${fuzz_ryuldn_sources} FLAGS -I${CMAKE_SOURCE_DIR}/tests
    ARGS -runs=30000 -max_len=8192 -close_fd_mask=2
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.h ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.h
            ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_internal.h)
endforeach()
