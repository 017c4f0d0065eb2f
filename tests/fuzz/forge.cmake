# The plugin host's readers of plugin and user input: Forge's settings file and the guest-varargs
# formatter (format text, register words and guest memory). Each writes its own seeds.
foreach(target forge_config forge_format)
  vorn_fuzz(${target}
    SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/forge_log.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
    ARGS -runs=20000 -max_len=8192 -close_fd_mask=2
    ENV ASAN_OPTIONS=detect_leaks=1)
endforeach()
