# The RyuLDN client's readers delivering while game threads call it, and the bridge's join workers and
# reapers with datagrams in flight, against the program's own server, built over the client's, the
# bridge's and the server's sources with the room's calls stubbed.
vorn_tsan(ryuldn_client
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.cpp ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.cpp
          ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.cpp ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_lobby.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.h ${CMAKE_SOURCE_DIR}/runtime/net/xbridge.h ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_wire.h
          ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_server.h ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_internal.h)
