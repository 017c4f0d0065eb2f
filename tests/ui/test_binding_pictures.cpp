// The binding diagram in pictures: drawn into an overlay frame, presented through the real present pass
// and the overlay's renderer on lavapipe (validation on), and compared with golden pictures per channel
// within 2 on at least 99.8 % of the pixels. VORN_UPDATE_GOLDEN=1 writes the goldens from the shots.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "ui/binding_view.h"
#include "ui/overlay_internal.h"
#include "vk/vk_fixture.h"

void snapshot_publish(const ImDrawData *dd);  // the overlay frame's own publishing step

namespace {

const char k_golden_dir[] = VORN_SOURCE_DIR "/tests/ui/golden/";

struct Picture {
  const char *file;
  int kind;
  float max_height;
  bool pointer;  // the pointer on the mouse's right button, near the display's right edge
};

// The inputs of each picture, with a focused, a held, a conflicting and a selected one.
struct Request {
  std::vector<BVAction> acts;
  std::vector<BVInput> inputs;
  int focused[1], held[1];
  BVParams p;
  explicit Request(const Picture &pic) {
    static const char *labels[] = {"Jump", "Dodge", "Attack", "Aim", "Map", "Item bar", "Crouch", "Sprint"};
    const int keys[] = {44, 22, 4, 7, 26, 16, 224, 225, 4097, 4099, 4112};
    const int pads[] = {8192, 8193, 8194, 8195, 8256, 8257, 8201, 8202, 8264, 8203, 8198, 8197};
    const int *codes = pic.kind == 1 ? keys : pads;
    int n = pic.kind == 1 ? (int)(sizeof keys / sizeof keys[0]) : (int)(sizeof pads / sizeof pads[0]);
    acts.reserve(3 * n);
    for (int i = 0; i < n; i++) {
      size_t first = acts.size();
      int lines = i % 4 == 1 ? 3 : 1;
      for (int j = 0; j < lines; j++) acts.push_back(BVAction{10 * i + j, labels[(i + j) % 8], i == 2 && j == 0});
      inputs.push_back(BVInput{codes[i], nullptr, lines, i == 3});
      inputs.back().actions = &acts[first];
    }
    p.kind = pic.kind;
    p.inputs = inputs.data();
    p.input_count = n;
    focused[0] = codes[2];
    held[0] = codes[0];
    p.focused = focused;
    p.focused_count = 1;
    p.held = held;
    p.held_count = 1;
    p.max_height = pic.max_height;
    BVColors c = bv_colors_from(0xFF1E1812, 0xFF8A7B6C, 0xFF62C8E8, 0xFFF2EEEA, 0xFF36A6FF, 0xFF1AE0FF, 0xFF4040E8,
                                0xFF50E070);
    for (int i = 0; i < 8; i++) p.colors[i] = c.c[i];
  }
};

// One overlay frame with the diagram in a window at (20, 20), published for the next present.
void build(const BVParams &p, ImVec2 mouse) {
  std::lock_guard<std::mutex> g(g_frame_lock);
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2((float)g_disp_w.load(), (float)g_disp_h.load());
  io.DeltaTime = 1.0f / 60;
  io.MousePos = mouse;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x - 40, io.DisplaySize.y - 40));
  ImGui::Begin("Bindings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  float w = bv_fit_width(p, ImGui::GetContentRegionAvail().x);
  bv_draw("##bv", w, bv_height(p, w), p);
  ImGui::End();
  ImGui::Render();
  snapshot_publish(ImGui::GetDrawData());
}

bool present_shot(const char *name) {
  if (!vk_request_shot(name)) return false;
  backend_present(nullptr);
  return vk_wait_for_file((std::string("shots/") + name).c_str());
}

TEST(BindingPictures, AgainstGoldens) {
  VK_NEED_DISPLAY();
  const Picture pictures[] = {
      {"bv_keyboard.png", 1, 0, false},
      {"bv_controller.png", 0, 420, false},
      {"bv_tooltip.png", 1, 0, true},
  };
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 960x700\n";
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    CHILD_CHECK(g_ready.load());
    set_open(true);  // a shown overlay frame uploads the font atlas
    overlay_frame(nullptr);
    overlay_frame(nullptr);
    for (const Picture &pic : pictures) {
      Request req(pic);
      ImVec2 mouse(-100, -100);
      if (pic.pointer) {
        ImVec2 at, pad = ImGui::GetStyle().WindowPadding;
        float w = bv_fit_width(req.p, 960 - 40 - 2 * pad.x);  // the window's content width
        CHILD_CHECK(bv_input_center(req.p, w, 4099, &at));
        mouse = ImVec2(20 + pad.x + at.x, 20 + pad.y + at.y);
      }
      build(req.p, mouse);  // hovering follows the frame before
      build(req.p, mouse);
      CHILD_CHECK(present_shot(pic.file));
    }
    return 0;
  });
  EXPECT_VK_OK(r);
  for (const Picture &pic : pictures) {
    SCOPED_TRACE(pic.file);
    int w, h, gw, gh;
    std::string shot = dir / (std::string("shots/") + pic.file);
    std::vector<uint8_t> got = vk_read_png(shot, &w, &h);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 700);
    std::string golden = std::string(k_golden_dir) + pic.file;
    if (getenv("VORN_UPDATE_GOLDEN")) {
      std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    std::vector<uint8_t> want = vk_read_png(golden, &gw, &gh);
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    size_t bad = 0, lit = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      bool off = false;
      for (int k = 0; k < 3; k++) off |= std::abs((int)got[i + k] - (int)want[i + k]) > 2;
      bad += off;
      lit += got[i] + got[i + 1] + got[i + 2] > 0;
    }
    size_t pixels = (size_t)w * h;
    EXPECT_LE(bad, pixels * 2 / 1000) << bad << " of " << pixels << " pixels differ";
    EXPECT_GT(lit, pixels / 4) << "the diagram is missing";
  }
}

}  // namespace
