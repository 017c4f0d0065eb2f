# Any bytes as a romfs movie through the extractor the game drives: open, describe and select every
# track, read every sample, seek back. Seeds: small movies made by ffmpeg.
vorn_fuzz(movie
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie_extractor.cpp ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie_media.cpp
          ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  LIBS -lavformat -lavcodec -lavutil
  ARGS -runs=1500 -max_len=65536 -close_fd_mask=2
  ENV ASAN_OPTIONS=detect_leaks=1
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/movie_seeds.sh
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/os/movie/movie.h)
