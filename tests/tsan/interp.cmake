# The interpreter's block caches, chaining and code ranges under guest threads while watches, code
# generations and ranges change, over the interpreter's own sources (the rest reduced to stubs).
set(tsan_interp_sources)
foreach(f interp_run interp_decode interp_exec interp_forms interp_neon interp_vfp interp_watch neon_aes crc32)
  list(APPEND tsan_interp_sources ${CMAKE_SOURCE_DIR}/runtime/core/${f}.cpp)
endforeach()
list(APPEND tsan_interp_sources ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp)
file(GLOB tsan_interp_headers ${CMAKE_SOURCE_DIR}/runtime/core/interp*.h)
# The executor's barriers are fences, which ThreadSanitizer does not model (-Wno-tsan).
vorn_tsan(interp SOURCES ${tsan_interp_sources} LIBS -Wno-tsan DEPENDS ${tsan_interp_headers})
