# Seeds: the default Panels text and a full grid, on a 320 x 470 picture touched at (195.3, 48.6).
set(fuzz_bottom_hud_seeds ${CMAKE_BINARY_DIR}/fuzz_seeds/bottom_hud)
file(MAKE_DIRECTORY ${fuzz_bottom_hud_seeds})
string(ASCII 64 1 214 1 fuzz_bottom_hud_size)
set(fuzz_bottom_hud_head "${fuzz_bottom_hud_size}CCCCBBBB")
file(WRITE ${fuzz_bottom_hud_seeds}/default "${fuzz_bottom_hud_head}itembar@0,0 map@0,1 arts3v@2,0")
file(WRITE ${fuzz_bottom_hud_seeds}/full "${fuzz_bottom_hud_head}dpad@0,0 target@2,0 comrad@0,2 itembar@2,1 x@1,1")
vorn_fuzz(bottom_hud
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=100000 -max_len=300 -close_fd_mask=2 SEED_DIRS ${fuzz_bottom_hud_seeds}
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/ui/bottom_hud.h)
