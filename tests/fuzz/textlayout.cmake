# The text layout fixes' measurement over fuzzed font definitions and pages, over the part's own sources
# and its readers with the rest of the program reduced to stand-ins (tests/game/textlayout_alone.cpp).
# Seeds come from the tests' own font writers (DejaVu Sans through stb_truetype, BC3 by stb_dxt).
vorn_fuzz(textlayout
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/textlayout.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
          ${CMAKE_SOURCE_DIR}/runtime/input/prompts_data.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/texdec_bcn.cpp
          ${CMAKE_SOURCE_DIR}/tests/game/textlayout_alone.cpp ${CMAKE_SOURCE_DIR}/tests/support/prompts_files.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/text_font.cpp ${CMAKE_SOURCE_DIR}/runtime/ui/stb_truetype_impl.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests -I/usr/include/stb
  LIBS -lz -lstb
  ARGS -runs=20000 -max_len=40000 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/textlayout_alone.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h
          ${CMAKE_SOURCE_DIR}/runtime/game/textlayout.h ${CMAKE_SOURCE_DIR}/tests/support/text_font.h)
