# The settings panel's flags and requests: frames built on one thread while another steps back and reads.
file(GLOB settings_panel_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/settings_*.cpp)
vorn_tsan(settings_panel
  SOURCES ${settings_panel_srcs} ${VORN_TEXTS_GEN}/settings_text_tables.cpp
  LIBS -I/usr/include/imgui -I/usr/include/stb -I${CMAKE_BINARY_DIR}/gen -limgui -lstb
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/settings_internal.h ${CMAKE_SOURCE_DIR}/runtime/ui/settings_panel.h settings_texts)
