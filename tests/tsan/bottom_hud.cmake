# The bottom HUD's panel list, touch state, settings copy and read-back slots under four threads.
vorn_tsan(bottom_hud
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud_slots.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.h)
