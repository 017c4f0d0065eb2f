vorn_tsan(fs
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_track.cpp ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_commit.cpp
          ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_host.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp)
