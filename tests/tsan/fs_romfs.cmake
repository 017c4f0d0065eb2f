# The file-system service's romfs storage opened by several guest threads at once.
vorn_tsan(fs_romfs
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/fs/fs_service.cpp)
