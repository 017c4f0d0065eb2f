# The button prompts' readers of game files (mods can replace them): texture files offered to a sheet set
# (and drawn into when taken), archives, and font definitions with their glyph pages. Seeds come from the
# tests' own writers of those files.
set(fuzz_prompts_srcs ${CMAKE_SOURCE_DIR}/runtime/input/prompts_data.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/tegra_layout.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_formats.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/prompts_files.cpp)
foreach(kind tex arc gfd)
  vorn_fuzz(prompts_${kind} SOURCES ${fuzz_prompts_srcs} FLAGS -I${CMAKE_SOURCE_DIR}/tests LIBS -lz
    ARGS -runs=5000 -max_len=70000 DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_prompts.h
    ${CMAKE_SOURCE_DIR}/runtime/input/prompts.h ${CMAKE_SOURCE_DIR}/tests/support/prompts_files.h)
endforeach()
