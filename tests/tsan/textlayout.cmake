# The text layout fixes' once-guard: two game threads placing their first glyphs at once, over the
# part's own sources and its readers, with the rest of the program reduced to stand-ins.
set(textlayout_alone_srcs ${CMAKE_SOURCE_DIR}/runtime/game/textlayout.cpp ${CMAKE_SOURCE_DIR}/runtime/game/enhance.cpp
    ${CMAKE_SOURCE_DIR}/runtime/input/prompts_data.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp
    ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/texdec_bcn.cpp
    ${CMAKE_SOURCE_DIR}/tests/game/textlayout_alone.cpp ${CMAKE_SOURCE_DIR}/tests/support/prompts_files.cpp)
vorn_tsan(textlayout SOURCES ${textlayout_alone_srcs} LIBS -lz
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/game/textlayout_alone.h ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h
          ${CMAKE_SOURCE_DIR}/runtime/game/textlayout.h ${CMAKE_SOURCE_DIR}/runtime/game/textlayout_addrs.h)
