vorn_tsan(config_live
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/shell/config_live.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/config_table.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/config_keys.cpp)
