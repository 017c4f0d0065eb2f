# The ImGui bridge's push and pull over random guest copies of every described type (the tables generated
# at build time; the host-allocated guest area is the only committed part of the window).
vorn_fuzz_seed(imgui_mirrors style.bin "5300000000000000000000803F0000803F")
vorn_fuzz_seed(imgui_mirrors own_text_buffer.bin "6201030000000400000000000000")
vorn_fuzz_seed(imgui_mirrors io.bin "2600000000000000000000803F")
get_property(imgui_seeds GLOBAL PROPERTY VORN_FUZZ_SEEDS_imgui_mirrors)
add_custom_target(fuzz_seeds_imgui_mirrors ALL DEPENDS ${imgui_seeds})
vorn_fuzz(imgui_mirrors
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge.cpp ${VORN_IMGUI_GEN}/imgui_tables.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  LIBS -I/usr/include/imgui -limgui -lstb
  ARGS -runs=20000 -max_len=8192
  SEED_DIRS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds_imgui_mirrors SEED_DEPENDS fuzz_seeds_imgui_mirrors
  ENV ASAN_OPTIONS=detect_leaks=1
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/mods/imgui_bridge.h)
if(TARGET fuzz_imgui_mirrors_bin)
  add_dependencies(fuzz_imgui_mirrors_bin imgui_bridge_tables)
endif()
