// The movie library from the guest: the test title imports the constructors by their mangled names and
// plays romfs movie/title.mp4 through the virtual table slots in the headless runner, signalling its own
// nn::os events; the picture hash it reports must be that of ffmpeg's NV12 of the same file.
#include <gtest/gtest.h>

#include <cstdio>

#include "movie_fixture.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

// A game folder with the title's exefs and the movie in its romfs.
std::string title_with_movie(std::string *picture_hash) {
  const temp_dir &dir = movie_game_dir();
  make_movie("title.mp4", "size=160x90:rate=30", "frequency=440:sample_rate=48000",
             {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
  system(("mkdir -p '" + dir.path + "/exefs' && cp '" + k_guest + "/exefs/main' '" + k_guest + "/exefs/sdk' '" +
          k_guest + "/exefs/main.npdm' '" + dir.path + "/exefs/'")
             .c_str());
  // The damaged movies beside it: a subtitle as the only track, the first half of the movie, a text file.
  std::string title = read_file(dir / "romfs/movie/title.mp4");
  write_file(dir / "romfs/movie/cut.mp4", title.substr(0, title.size() / 2));
  write_file(dir / "romfs/movie/notmovie.mp4", "This is not a movie.\n");
  write_file(dir / "subtitle.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n");
  child_result sub = run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", dir / "subtitle.srt",
                                  "-c:s", "mov_text", dir / "romfs/movie/notracks.mp4"});
  EXPECT_EQ(sub.exit_code, 0) << sub.output;
  std::string ref = dir / "title.nv12";
  child_result r = run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", dir / "romfs/movie/title.mp4",
                                "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "nv12", ref});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string pictures = read_file(ref);
  uint32_t h = 2166136261u;
  for (unsigned char b : pictures) h = (h ^ b) * 16777619u;
  char line[64];
  snprintf(line, sizeof line, "%08x %08x", (unsigned)(pictures.size() / (160 * 90 * 3 / 2)), h);
  *picture_hash = line;
  return dir.path;
}

// The title's romfs case with no files to check: it opens the romfs storage, as the game does before it
// plays a movie (the movie is looked up in the built image).
void romfs_case(const temp_dir &saves) {
  system(("mkdir -p '" + saves.path + "/sdcard'").c_str());
  write_file(saves / "sdcard/romfs_case.txt", "");
}

TEST(MovieGuest, TheTitlePlaysTheMovieThroughTheVirtualTables) {
  std::string hash;
  std::string game = title_with_movie(&hash);
  temp_dir saves;  // the title writes a save: a folder of its own, as the other runs of it go on at once
  romfs_case(saves);
  child_result r = run_program({k_guest + "/guest_runner", game + "/exefs"},
                               {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path}, "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("[guest] FAIL")) << r.output;
  for (const char *name : {"movie_track_count", "movie_video_mime", "movie_video_size", "movie_start_signals_input",
                           "movie_video_frames", "movie_ends_once", "movie_format_changed_once",
                           "movie_output_signalled", "movie_audio_whole_frames", "movie_stop_clears_events",
                           "movie_stopped_is_silent", "movie_destroyed_handles", "movie_no_tracks_plays_nothing",
                           "movie_cut_plays_part", "movie_not_a_movie_refused", "all_cases"})
    EXPECT_TRUE(r.has_line(std::string("[guest] ok ") + name + "\n")) << name << "\n" << r.output;
  EXPECT_TRUE(r.has_line("[guest] movie video frames/fnv " + hash + "\n")) << hash << "\n" << r.output;
  EXPECT_TRUE(r.has_line("[movie] rom:/movie/cut.mp4 ended early: ")) << r.output;
  EXPECT_TRUE(r.has_line("[movie] cannot open rom:/movie/notmovie.mp4\n")) << r.output;
}

TEST(MovieGuest, TracingLogsEachSlotCallWithItsStatus) {
  std::string hash;
  std::string game = title_with_movie(&hash);
  temp_dir saves;
  romfs_case(saves);
  child_result r = run_program({k_guest + "/guest_runner", game + "/exefs"},
                               {"VORN_INFLATE=game", "VORN_MOVIE_TRACE=1", "VORN_SAVE_DIR=" + saves.path}, "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[guest] ok all_cases\n")) << r.output;
  EXPECT_TRUE(r.has_line("[movie] Extractor slot 2 (this ")) << r.output;
  EXPECT_TRUE(r.has_line(") -> 0\n")) << r.output;
  EXPECT_TRUE(r.has_line("[movie] Decoder slot 11 (this ")) << r.output;
  EXPECT_TRUE(r.has_line("[movie] MediaData lookup 'mime'\n")) << r.output;
  EXPECT_TRUE(r.has_line("[movie] video frame consumer ")) << r.output;
  // The trace stops after 400 slot calls; the movie takes more.
  size_t lines = 0;
  for (size_t at = 0; (at = r.output.find(" slot ", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(lines, 400u);
  EXPECT_TRUE(r.has_line("[guest] movie video frames/fnv " + hash + "\n")) << r.output;
}

}  // namespace
