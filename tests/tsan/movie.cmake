# The movie library under ThreadSanitizer: its three sources with the registry, the guest area and the
# romfs lookup reduced to stubs in the program itself.
vorn_tsan(movie
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie_media.cpp ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie_extractor.cpp
          ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie_decoder.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  LIBS -lavformat -lavcodec -lavutil -lswscale
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie.h)
