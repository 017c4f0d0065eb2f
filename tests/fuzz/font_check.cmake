# Seeds: the font tests' fontTools fixtures (made at build time), each as face 0 and face 1.
set(font_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_font_check_seeds)
add_custom_command(OUTPUT ${font_seeds}/made
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/ui/make_fonts.py ${font_seeds}/fonts
  COMMAND /usr/bin/python3 -c "import os,sys; d=sys.argv[1]; [open(os.path.join(d,'%d_%s'%(f,n)),'wb').write(bytes([f])+open(os.path.join(d,'fonts',n),'rb').read()) for n in os.listdir(os.path.join(d,'fonts')) for f in (0,1)]" ${font_seeds}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${font_seeds}/fonts
  COMMAND ${CMAKE_COMMAND} -E touch ${font_seeds}/made
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/make_fonts.py
  COMMENT "Making the font pre-check's fuzz seeds" VERBATIM)
add_custom_target(fuzz_font_check_seeds ALL DEPENDS ${font_seeds}/made)
vorn_fuzz(font_check
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/ui/font_check.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/stb_truetype_impl.cpp
  LIBS -I/usr/include/imgui -I/usr/include/stb -limgui -lstb
  ARGS -runs=20000 -max_len=4000 -rss_limit_mb=2048
  SEED_DIRS ${font_seeds} SEED_DEPENDS fuzz_font_check_seeds
  DEPENDS ${font_seeds}/made ${CMAKE_SOURCE_DIR}/runtime/ui/font_check.h)
