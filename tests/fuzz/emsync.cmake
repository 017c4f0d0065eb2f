# The small-monster synchronisation's receiver over a built image, over its own sources with the rest of
# the program reduced to stand-ins (tests/net/netsync_alone.cpp).
vorn_fuzz(emsync
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/net/emsync.cpp ${CMAKE_SOURCE_DIR}/runtime/net/netsync.cpp
          ${CMAKE_SOURCE_DIR}/tests/net/netsync_alone.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=20000 -max_len=512 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/net/netsync_alone.h ${CMAKE_SOURCE_DIR}/tests/net/netsync_image.h ${CMAKE_SOURCE_DIR}/runtime/net/netsync.h
          ${CMAKE_SOURCE_DIR}/runtime/net/netsync_addrs.h)
