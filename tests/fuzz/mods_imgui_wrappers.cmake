# Random calls of the ImGui bridge's wrappers in a headless frame (the wrappers and tables generated at
# build time; the host-allocated guest area is the only committed part of the window).
vorn_fuzz_seed(imgui_wrappers button.bin "0000000102000000000000000000000000000000")
vorn_fuzz_seed(imgui_wrappers input.bin "1500020003400000020203000000000000000000")
get_property(imgui_wrappers_seeds GLOBAL PROPERTY VORN_FUZZ_SEEDS_imgui_wrappers)
add_custom_target(fuzz_seeds_imgui_wrappers ALL DEPENDS ${imgui_wrappers_seeds})
vorn_fuzz(imgui_wrappers
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge.cpp ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge_calls.cpp
          ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_wrap.cpp ${VORN_IMGUI_GEN}/imgui_tables.cpp
          ${VORN_IMGUI_GEN}/imgui_wrappers.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  LIBS -I/usr/include/imgui -I${CMAKE_BINARY_DIR} -limgui -lstb
  ARGS -runs=3000 -max_len=4096
  SEED_DIRS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds_imgui_wrappers SEED_DEPENDS fuzz_seeds_imgui_wrappers
  ENV ASAN_OPTIONS=detect_leaks=1
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge.h ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_wrap.h)
if(TARGET fuzz_imgui_wrappers_bin)
  add_dependencies(fuzz_imgui_wrappers_bin imgui_bridge_tables)
endif()
