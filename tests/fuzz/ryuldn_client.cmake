# The RyuLDN client's reader over fuzzed packets of every type and length, and the server list's parser,
# built over the client's own source.
vorn_fuzz(ryuldn_client SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.cpp FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=30000 -max_len=8192 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/net/ryuldn_client.h)
