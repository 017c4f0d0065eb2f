# The settings panel's changelog reader and layout, and its text entry's edits driven by a byte script.
vorn_fuzz(settings_changelog SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/settings_edit.cpp ARGS -runs=100000 -max_len=2000
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/settings_edit.h)
vorn_fuzz(settings_entry SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/settings_edit.cpp ARGS -runs=100000 -max_len=400
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/settings_edit.h)
