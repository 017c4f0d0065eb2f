// The renderer from the guest: the test title opens "audren:u", loops a 1 kHz tone at half of full scale
// through one voice and the final mix into the device sink for 100 frames, then stops the renderer and
// exits. sox measures the debug wave file it leaves: its header against its size, the tone's frequency on
// both channels, its level, and no gap anywhere from the first frame to the last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

double stat_field(const std::string &stat, const std::string &name) {
  size_t at = stat.find(name + ":");
  return at == std::string::npos ? -1 : atof(stat.c_str() + at + name.size() + 1);
}

TEST(AudrenGuest, TheTitlesToneReachesTheWaveFileWhole) {
  temp_dir dir;
  std::string wav = dir / "out.wav";
  child_result r = run_program({k_guest + "/guest_runner", k_guest + "/exefs"},
                               {"VORN_AUDIO_WAV=" + wav, "VORN_SAVE_DIR=" + dir.path, "VORN_NO_AUDIO=1"}, "", 120);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *name : {"audio_renderer_opened", "audio_renderer_event", "audio_renderer_rate",
                           "audio_update_status_size", "audio_frames_signalled", "audio_updates_answered",
                           "audio_stopped_state", "all_cases"})
    EXPECT_TRUE(r.has_line(std::string("[guest] ok ") + name + "\n")) << name << "\n" << r.output;

  // The header, rewritten when the renderer stopped and at exit, tells every byte of the file.
  std::string bytes = read_file(wav);
  ASSERT_GT(bytes.size(), 68u);
  uint32_t riff, data;
  memcpy(&riff, bytes.data() + 4, 4);
  memcpy(&data, bytes.data() + 64, 4);
  EXPECT_EQ(data, bytes.size() - 68);
  EXPECT_EQ(riff, bytes.size() - 8);
  uint32_t frames = data / (240 * 2 * 4);
  EXPECT_EQ(data % (240 * 2 * 4), 0u);
  // At least the 100 the title waited for (the first may have been signalled by a frame rendered a moment
  // before Start); more when frames came faster than the title took them, and before its Stop arrived.
  EXPECT_GE(frames, 99u);

  child_result info = run_program({"sox", "--i", wav});
  EXPECT_NE(info.output.find("Sample Rate    : 48000"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("32-bit Floating Point PCM"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("= " + std::to_string(frames * 240) + " samples"), std::string::npos) << info.output;

  for (const char *channel : {"1", "2"}) {
    child_result stat = run_program({"sox", wav, "-n", "remix", channel, "stat"});
    ASSERT_EQ(stat.exit_code, 0) << stat.output;
    EXPECT_NEAR(stat_field(stat.output, "Rough   frequency"), 1000, 5) << stat.output;
    EXPECT_NEAR(stat_field(stat.output, "Maximum amplitude"), 0.5, 0.005) << stat.output;
    EXPECT_NEAR(stat_field(stat.output, "Minimum amplitude"), -0.5, 0.005) << stat.output;
    EXPECT_NEAR(stat_field(stat.output, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.005) << stat.output;
  }

  // No gap: sox's samples of the first channel never stay near zero for longer than the first frame's
  // ramp from silence (a few samples) or a zero crossing (one).
  std::string raw = dir / "left.raw";
  child_result conv = run_program({"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", raw, "remix", "1"});
  ASSERT_EQ(conv.exit_code, 0) << conv.output;
  std::string left = read_file(raw);
  ASSERT_EQ(left.size(), (size_t)frames * 240 * 4);
  size_t run = 0, longest = 0, longest_at = 0;
  for (size_t i = 0; i < left.size() / 4; i++) {
    float v;
    memcpy(&v, left.data() + 4 * i, 4);
    run = std::fabs(v) < 0.01f ? run + 1 : 0;
    if (run > longest) longest = run, longest_at = i;
  }
  EXPECT_LE(longest, 12u) << "quiet run ending at sample " << longest_at;
}

}  // namespace
