// A whole frame of the test title's 3D scene (tests/guest/scene_cases.c) at 960x540 upscaled to
// 1920x1080, beside the same frames scaled plainly, in the windowed runner on lavapipe: each variant runs
// the title for 10 and for 40 scene frames and takes the difference, so start-up and the title's other
// cases drop out. The title waits for each frame (nvnQueueFinish), so a frame is the title's own work,
// the renderer's and the GPU's one after another. Run it under Xvfb:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_title_scene`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "guest/scene3d.h"
#include "support/child.h"

namespace {

const char INI[] = "[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n";

// Seconds the title takes with `frames` scene frames; upscaled: the runner loads the game library whose
// camera functions the camera hooks take (else the hooks are refused: no captures, plain scaling).
double run_title(unsigned frames, bool upscaled) {
  temp_dir home, saves, work;
  run_program({"mkdir", "-p", saves.path + "/sdcard"});
  std::string line = "960 540 " + std::to_string(frames) + (upscaled ? " 32" : " 0") + " 0 0 0";
  write_file(saves / "sdcard/scene_case.txt", line + "\n");
  write_file(work / "vornrecomp.ini", INI);
  std::vector<std::string> env = {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                  "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1"};
  if (upscaled) env.push_back("VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_enh.so");
  auto t0 = std::chrono::steady_clock::now();
  child_result r = run_program({std::string(VORN_BUILD_DIR) + "/guest/guest_runner_window", std::string(VORN_BUILD_DIR) + "/guest"},
                               env, work.path, 600);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bool shown = r.has_line(upscaled ? "FSR upscaling" : "plain scaling: the main camera was not computed");
  return r.exit_code == 0 && shown ? s : -1;
}

void bm_title_frame(benchmark::State &s, bool upscaled) {
  if (!getenv("DISPLAY")) {
    s.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  for (auto _ : s) {
    double a = run_title(10, upscaled), b = run_title(40, upscaled);
    if (a < 0 || b < 0) {
      s.SkipWithError("the title did not run its scene as asked");
      return;
    }
    s.SetIterationTime((b - a) / 30);
  }
}
void bm_title_frame_upscaled(benchmark::State &s) { bm_title_frame(s, true); }
void bm_title_frame_plain(benchmark::State &s) { bm_title_frame(s, false); }

BENCHMARK(bm_title_frame_upscaled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(bm_title_frame_plain)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
