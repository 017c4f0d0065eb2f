vorn_tsan(mods_code
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/mods_code.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp)
