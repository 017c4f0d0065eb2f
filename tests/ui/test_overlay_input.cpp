// The overlay's event routing, its menu state machine, the queue and its draining into ImGui 1.86, and the
// controller's confirm policy, with a live context and no window.
#include <atomic>
#include <functional>
#include <thread>

#include "ui/overlay_fixture.h"

namespace {

// One event sent in a given menu state. The consumed flag is what overlay_event must return: true
// keeps the event from the rest of the program, false lets it through, whether or not the overlay
// also queued it.
struct RouteCase {
  const char *name;
  Menus menus;
  SDL_Event event;
  bool consumed;
  size_t queued;                           // records added (reset records of a menu change included)
  std::function<void(ImGuiIO &)> after;    // ImGui's state in the next frame, null for none
};

TEST_F(OverlayTest, EventRouting) {
  char long_text[32];
  memset(long_text, 'x', sizeof long_text);  // all 32 bytes, no terminator: the longest SDL2 can carry
  const RouteCase cases[] = {
      {"F1 opens the panel", CLOSED, key_ev(SDL_KEYDOWN, SDL_SCANCODE_F1), true, 1, nullptr},
      {"closed: a key passes", CLOSED, key_ev(SDL_KEYDOWN, SDL_SCANCODE_W), false, 0, nullptr},
      {"disabled: F1 passes", DISABLED, key_ev(SDL_KEYDOWN, SDL_SCANCODE_F1), false, 0, nullptr},
      {"disabled: the menu key passes", DISABLED, key_ev(SDL_KEYDOWN, SDL_SCANCODE_INSERT), false, 0, nullptr},
      {"menu key opens the plugin menu", CLOSED, key_ev(SDL_KEYDOWN, SDL_SCANCODE_INSERT), true, 1, nullptr},
      {"Enter is the menu's", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_RETURN), true, 1,
       [](ImGuiIO &io) { EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_RETURN]); }},
      {"Alt+Enter reaches the shell too", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0, KMOD_LALT), false, 1,
       [](ImGuiIO &io) {
         // No event for the Alt key itself was sent: KeyAlt comes from the modifiers carried by
         // the Enter event.
         EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_RETURN]);
         EXPECT_TRUE(io.KeyAlt);
       }},
      {"keypad Enter", FORGE, key_ev(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), true, 1, nullptr},
      {"F2 reaches host input too", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_F2), false, 1,
       [](ImGuiIO &io) { EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_F2]); }},
      {"F12 reaches host input too", FORGE, key_ev(SDL_KEYDOWN, SDL_SCANCODE_F12), false, 1, nullptr},
      {"F1 released", SETTINGS, key_ev(SDL_KEYUP, SDL_SCANCODE_F1), false, 1, nullptr},
      {"F1 repeated", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_F1, 0, 0, true), false, 1, nullptr},
      {"a letter by the layout's keycode", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a, KMOD_LCTRL), true, 1,
       [](ImGuiIO &io) {
         // The key at the Q position that types "a", as on a French layout, must land in the slot
         // for A. ImGui's shortcuts go by letter, so Ctrl+A then works where the user reads A.
         EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_A]);
         EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_Q]);
         EXPECT_TRUE(io.KeyCtrl);
       }},
      {"an unknown key is consumed as no key", SETTINGS, key_ev(SDL_KEYDOWN, SDL_SCANCODE_MUTE), true, 1, nullptr},
      {"left button", SETTINGS, button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 30, 40), true, 1,
       [](ImGuiIO &io) {
         // The press carries its own position, so the mouse is in place even though no motion
         // event came first.
         EXPECT_TRUE(io.MouseDown[0]);
         EXPECT_EQ(io.MousePos.x, 30);
         EXPECT_EQ(io.MousePos.y, 40);
       }},
      {"SDL's right button is ImGui's 1", FORGE, button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 1), true, 1,
       [](ImGuiIO &io) { EXPECT_TRUE(io.MouseDown[1]); }},
      {"SDL's middle button is ImGui's 2", FORGE, button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 1), true, 1,
       [](ImGuiIO &io) { EXPECT_TRUE(io.MouseDown[2]); }},
      {"button 5", FORGE, button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, 1, 1), true, 1,
       [](ImGuiIO &io) { EXPECT_TRUE(io.MouseDown[4]); }},
      {"button 0 swallowed", SETTINGS, button_ev(SDL_MOUSEBUTTONDOWN, 0, 1, 1), true, 0, nullptr},
      {"button 6 swallowed", SETTINGS, button_ev(SDL_MOUSEBUTTONDOWN, 6, 1, 1), true, 0, nullptr},
      {"closed: a button passes", CLOSED, button_ev(SDL_MOUSEBUTTONDOWN, 1, 1, 1), false, 0, nullptr},
      {"motion", SETTINGS, motion_ev(100, 200), true, 1,
       [](ImGuiIO &io) {
         EXPECT_EQ(io.MousePos.x, 100);
         EXPECT_EQ(io.MousePos.y, 200);
       }},
      {"text cut to 31 bytes", SETTINGS, text_ev(long_text, sizeof long_text), true, 1,
       [](ImGuiIO &io) { EXPECT_EQ(io.InputQueueCharacters.Size, 31); }},
      {"wheel", SETTINGS, wheel_ev(1, 0.5f, 1.5f), true, 1,
       [](ImGuiIO &io) {
         // Fractions pass through unrounded. The horizontal value changes sign, 0.5 becoming -0.5,
         // because ImGui scrolls left on a positive MouseWheelH while SDL counts right as
         // positive.
         EXPECT_FLOAT_EQ(io.MouseWheel, 1.5f);
         EXPECT_FLOAT_EQ(io.MouseWheelH, -0.5f);
       }},
      {"focus is queued and passed on", SETTINGS, focus_ev(true), false, 1, nullptr},
      {"closed: focus passes unqueued", CLOSED, focus_ev(false), false, 0, nullptr},
  };
  for (const RouteCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework calls SetUp once per test, so it is called again here to keep one row's
    // menus and queue from reaching the next.
    SetUp();
    menus(c.menus);
    // Read after menus(), so records queued while reaching the state are not counted. In the row
    // where F1 opens the panel, the one record is the reset that the opening itself queues.
    size_t before = overlay_queued();
    EXPECT_EQ(overlay_event(&c.event), c.consumed);
    EXPECT_EQ(overlay_queued() - before, c.queued);
    // The check runs inside the frame, once the queue has been drained into ImGui. An empty
    // std::function throws when called, hence the test first.
    if (c.after) frame([&] { c.after(ImGui::GetIO()); });
  }
  // g_enabled is a global that outlives this test, so it is left on for the tests that follow.
  g_enabled = true;
}

// The menu state machine: each step from the state the last one left.
TEST_F(OverlayTest, MenuStates) {
  // One action and the four flags expected after it. In each row below, open is true exactly when
  // settings or forge is.
  struct Step {
    const char *what;
    std::function<void()> act;
    bool settings, forge, over, open;
  };
  // The steps capture these events by reference, so they are declared outside the table and live
  // until the loop ends.
  SDL_Event f1 = key_ev(SDL_KEYDOWN, SDL_SCANCODE_F1), ins = key_ev(SDL_KEYDOWN, SDL_SCANCODE_INSERT);
  const Step steps[] = {
      {"F1 opens the panel", [&] { overlay_event(&f1); }, true, false, false, true},
      {"the menu key opens the plugin menu beside it", [&] { overlay_event(&ins); }, true, true, false, true},
      {"the chord steps the panel back, the plugin menu stays", [] { overlay_menu_chord(); }, true, true, false, true},
      {"the menu key closes the plugin menu again", [&] { overlay_event(&ins); }, true, false, false, true},
      {"the panel asks for the plugin menu over it", [] { g_forge_over = true, set_open(true); }, true, true, true, true},
      {"F1 closes only the plugin menu over the panel", [&] { overlay_event(&f1); }, true, false, false, true},
      {"the panel closes itself", [] { g_settings_open = false, set_open(false); }, false, false, false, false},
      {"the menu key opens the plugin menu alone", [&] { overlay_event(&ins); }, false, true, false, true},
      {"the chord closes the plugin menu alone", [] { overlay_menu_chord(); }, false, false, false, false},
      {"the chord opens the panel", [] { overlay_menu_chord(); }, true, false, false, true},
      {"toggle steps the panel back", [] { overlay_toggle_settings(); }, true, false, false, true},
  };
  // SetUp is not called between steps, so rows cannot be moved or dropped alone. Stepping the
  // panel back leaves its flag set; the flag falls only in the row where the panel clears it and
  // calls set_open(false).
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(g_settings_open.load(), s.settings);
    EXPECT_EQ(g_forge_open.load(), s.forge);
    EXPECT_EQ(g_forge_over.load(), s.over);
    EXPECT_EQ(overlay_menu_open(), s.open);
  }
}

TEST_F(OverlayTest, SetOpenLogsAndQueuesAReset) {
  testing::internal::CaptureStderr();
  // Set directly, this neither logs nor queues. The two lines and two records expected below come
  // from the two set_open calls alone, whose argument is the state of the plugin menu.
  g_settings_open = true;
  set_open(true);
  set_open(false);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[overlay] forge open, settings open\n[overlay] forge closed, settings open\n");
  EXPECT_EQ(overlay_queued(), 2u);
  frame();  // a reset ends a drain: one per frame
  frame();
  EXPECT_EQ(overlay_queued(), 0u);
  // A key held when a menu opens is released inside ImGui.
  SDL_Event down = key_ev(SDL_KEYDOWN, SDL_SCANCODE_B);
  // The panel is still marked open from above, so the overlay takes this key instead of letting it
  // pass.
  overlay_event(&down);
  frame([] { EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_B]); });
  // No key-up event is ever sent, so the release seen in the next frame can come only from the
  // reset record.
  set_open(true);
  frame([] { EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_B]); });
}

TEST_F(OverlayTest, RequestCloseShowsThePanel) {
  // The panel's stand-in confirms at once (the main loop then exits); the overlay shows the panel.
  g_forge_open = g_forge_over = true;
  overlay_request_close();
  EXPECT_TRUE(g_settings_open.load());
  // The plugin menu stays open but no longer lies over the panel, so the question the panel asks
  // is not covered by it.
  EXPECT_FALSE(g_forge_over.load());
  EXPECT_TRUE(g_forge_open.load());
  EXPECT_TRUE(overlay_menu_open());
  EXPECT_FALSE(overlay_settings_dirty());
}

TEST_F(OverlayTest, QueueHoldsAtMost4096) {
  menus(SETTINGS);
  SDL_Event m = motion_ev(1, 1);
  // One event more than the limit. Motions are not merged into one record, so the count climbs to
  // 4096 and then stands still.
  for (int i = 0; i < 4097; i++) overlay_event(&m);
  EXPECT_EQ(overlay_queued(), 4096u);
  // A single frame empties the full queue, since motions do not end a drain the way resets do.
  frame();
  EXPECT_EQ(overlay_queued(), 0u);
}

// 1.86 keeps only each frame's end state: a press and a release between two frames still click.
TEST_F(OverlayTest, PressAndReleaseInOneFrameClickOverTwo) {
  menus(SETTINGS);
  ImVec2 at;
  // ImGui keeps no widgets between frames, so the window has to be submitted in each one for the
  // click to be noticed. The lambda also records the button's centre for the mouse events.
  auto window = [&](int *clicks) {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoSavedSettings);
    if (ImGui::Button("press me", ImVec2(120, 40))) ++*clicks;
    at = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    ImGui::End();
  };
  int clicks = 0;
  // The first frame only lays the button out; until then its position is unknown. The next one
  // lets the mouse rest on it before the press.
  frame([&] { window(&clicks); });
  SDL_Event move = motion_ev((int)at.x, (int)at.y);
  overlay_event(&move);
  frame([&] { window(&clicks); });
  SDL_Event down = button_ev(SDL_MOUSEBUTTONDOWN, 1, (int)at.x, (int)at.y);
  SDL_Event up = button_ev(SDL_MOUSEBUTTONUP, 1, (int)at.x, (int)at.y);
  overlay_event(&down);
  overlay_event(&up);
  // This drain takes the press and stops at the release of the same button. Applied together, the
  // two would leave the button up, and ImGui would see no click.
  frame([&] {
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
    window(&clicks);
  });
  EXPECT_EQ(overlay_queued(), 1u);  // the release waits
  frame([&] {
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    window(&clicks);
  });
  EXPECT_EQ(clicks, 1);
  // A key pressed and released in one frame: held in one frame, released in the next.
  SDL_Event kd = key_ev(SDL_KEYDOWN, SDL_SCANCODE_D), ku = key_ev(SDL_KEYUP, SDL_SCANCODE_D);
  overlay_event(&kd);
  overlay_event(&ku);
  // ImGui 1.86 indexes its key state by the backend's own numbers, here SDL scancodes, so the
  // scancode is passed directly. The false turns off key repeat, so only a fresh press counts.
  frame([] { EXPECT_TRUE(ImGui::IsKeyPressed(SDL_SCANCODE_D, false)); });
  frame([] { EXPECT_TRUE(ImGui::IsKeyReleased(SDL_SCANCODE_D)); });
}

// A wheel to the left (SDL's negative x) scrolls a window left.
TEST_F(OverlayTest, WheelXScrollsLeft) {
  menus(SETTINGS);
  // Starts at a value no scroll position has, so the check for 500 cannot pass unless the window
  // was really drawn.
  float scroll = -1;
  auto window = [&](bool set) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("wide", nullptr, ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoSavedSettings);
    // An item 3000 wide in a window of 300 gives it room to scroll sideways.
    ImGui::Dummy(ImVec2(3000, 50));
    if (set) ImGui::SetScrollX(500);
    scroll = ImGui::GetScrollX();
    ImGui::End();
  };
  // ImGui sends the wheel to the window under the mouse, and (150, 100) lies inside this 300 by
  // 200 one.
  SDL_Event move = motion_ev(150, 100);
  overlay_event(&move);
  // SetScrollX takes effect when the window next begins, so the 500 can be read only in the second
  // frame.
  frame([&] { window(true); });
  frame([&] { window(false); });
  ASSERT_EQ(scroll, 500);
  SDL_Event w = wheel_ev(0, -1, 0);
  overlay_event(&w);
  frame([&] { window(false); });
  frame([&] { window(false); });
  EXPECT_LT(scroll, 500);
}

// The controller: which pad flag activates, by confirm policy and the face position of A, and the
// release a menu change waits for.
TEST_F(OverlayTest, ConfirmPolicyAndFacePositions) {
  struct Case {
    int policy;       // MenuConfirm: 0 Original, 1 South, 2 East
    uint32_t pos_a;   // face position of the button labelled A
    bool a_activates; // else B does
  };
  const Case cases[] = {
      {1, 1, false},  // defaults: A east, B south; South wants the south button: B confirms
      {1, 0, true},   // A already south
      {2, 1, true},   // East: A east confirms
      {2, 0, false},
      {0, 1, true},   // Original never exchanges
      {0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << c.policy << " A at " << c.pos_a);
    // Called by hand for each row, so that buttons and menus left from the row before do not
    // affect the next.
    SetUp();
    set_confirm(c.policy);
    // A and B share south (0) and east (1): 1 - pos_a gives B whichever A does not have. The last
    // two labels keep their places in all rows.
    uint32_t pos[4] = {c.pos_a, 1 - c.pos_a, 3, 2};
    overlay_face_positions(pos);
    EXPECT_EQ(overlay_face_position(0), c.pos_a);
    EXPECT_EQ(overlay_face_position(4), c.pos_a);  // label & 3
    menus(SETTINGS);
    OverlayPad none{}, a{}, b{};
    a.a = 1;
    b.b = 1;
    // Opening the panel waits for both buttons to be let go.
    overlay_pad(&a);
    // A was already down when the panel opened, so it must not act. Otherwise the press that opens
    // a menu could also activate its first item.
    frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 0); });
    // One frame with nothing held ends the wait, and the next press of A counts as fresh.
    overlay_pad(&none);
    frame();
    overlay_pad(&a);
    frame([&] {
      EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], c.a_activates ? 1 : 0);
      EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Cancel], c.a_activates ? 0 : 1);
      // OVC_PAD_FACE_DOWN follows the confirming button, not the physical position: in the row {2,
      // 1} A sits east and still reads as FACE_DOWN.
      EXPECT_EQ(ovc_pad_pressed(OVC_PAD_FACE_DOWN), c.a_activates);
    });
    // Each call hands over the whole pad, so A counts as let go in the same step in which B goes
    // down.
    overlay_pad(&b);
    frame([&] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], c.a_activates ? 0 : 1); });
  }
}

TEST_F(OverlayTest, WaitReleaseAcrossChanges) {
  set_confirm(1);
  menus(FORGE);
  OverlayPad held{}, none{};
  held.b = 1;  // B is south by default: the confirm button under South
  // Opening the menu starts a wait for release, so an empty pad has to pass through a frame before
  // B can count.
  overlay_pad(&none);
  frame();
  overlay_pad(&held);
  frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 1); });
  // The confirm button changes while held: released until let go.
  set_confirm(2);
  // Under East the south button B cancels instead of confirming. Without the wait, a button held
  // across the change would at once turn into a cancel and could close the menu.
  overlay_pad(&held);
  frame([] {
    EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 0);
    EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Cancel], 0);
  });
  frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Cancel], 0); });  // not fresh: still waiting
  overlay_pad(&none);
  frame();
  held = {};
  // A is east by default and so confirms under the new policy. It acts at once, as the empty frame
  // above ended the wait.
  held.a = 1;
  overlay_pad(&held);
  frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 1); });
  // The owner changes (the panel opens over nothing else): waits again.
  menus(SETTINGS);
  // A is still held while the panel takes over from the plugin menu, so the press meant for one
  // must not activate something in the other.
  overlay_pad(&held);
  frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 0); });
  // Closed: everything reads released.
  menus(CLOSED);
  OverlayPad all{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.0f, 1.0f};
  overlay_pad(&all);
  frame([] {
    // All inputs are walked rather than just the ones set, and the index is printed, so any
    // mapping that stays live while closed can be found.
    for (int i = 0; i < ImGuiNavInput_COUNT; i++) EXPECT_EQ(ImGui::GetIO().NavInputs[i], 0) << i;
    EXPECT_FALSE(ovc_pad_down(OVC_PAD_START));
  });
}

TEST_F(OverlayTest, PadFlagsAndStick) {
  set_confirm(0);
  menus(FORGE);
  OverlayPad none{};
  // Ends the wait that opening the menu started; otherwise the flags below would read as released.
  overlay_pad(&none);
  frame();
  OverlayPad p{};
  p.x = p.y = p.up = p.right = p.l = p.r = p.plus = p.minus = 1;
  // Each stick axis feeds two inputs that are never negative: -0.5 becomes 0.5 on the left one and
  // 0 on the right one.
  p.lx = -0.5f;
  // Beyond the normal range on purpose: it is cut to 1.0, and a positive value means up.
  p.ly = 1.5f;
  overlay_pad(&p);
  frame([] {
    const float *nav = ImGui::GetIO().NavInputs;
    EXPECT_EQ(nav[ImGuiNavInput_Input], 1);
    EXPECT_EQ(nav[ImGuiNavInput_Menu], 1);
    EXPECT_EQ(nav[ImGuiNavInput_DpadUp], 1);
    EXPECT_EQ(nav[ImGuiNavInput_DpadRight], 1);
    EXPECT_EQ(nav[ImGuiNavInput_DpadDown], 0);
    EXPECT_EQ(nav[ImGuiNavInput_FocusPrev], 1);
    EXPECT_EQ(nav[ImGuiNavInput_FocusNext], 1);
    EXPECT_FLOAT_EQ(nav[ImGuiNavInput_LStickLeft], 0.5f);
    EXPECT_EQ(nav[ImGuiNavInput_LStickRight], 0);
    EXPECT_FLOAT_EQ(nav[ImGuiNavInput_LStickUp], 1.0f);
    EXPECT_EQ(nav[ImGuiNavInput_LStickDown], 0);
    EXPECT_TRUE(ovc_pad_pressed(OVC_PAD_START));
    EXPECT_TRUE(ovc_pad_pressed(OVC_PAD_BACK));
  });
  // The same state again: down stays true, while pressed is true only in the frame where the
  // button changes.
  overlay_pad(&p);
  frame([] {
    EXPECT_TRUE(ovc_pad_down(OVC_PAD_START));
    EXPECT_FALSE(ovc_pad_pressed(OVC_PAD_START));  // held, not pressed again
  });
  p.lx = 0.1f;  // inside the dead zone
  // 0.1 reads as 0, while 0.5 above came through as exactly 0.5, so values past the dead zone are
  // not rescaled.
  overlay_pad(&p);
  frame([] { EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_LStickLeft], 0); });
}

TEST(OverlayKeys, KeyOf) {
  EXPECT_EQ(key_of(SDL_SCANCODE_Q, SDLK_a), SDL_SCANCODE_A);
  EXPECT_EQ(key_of(SDL_SCANCODE_A, SDLK_q), SDL_SCANCODE_Q);
  // Only letters move with the layout. The key that types "&" on a French keyboard stays in the
  // slot of the physical 1.
  EXPECT_EQ(key_of(SDL_SCANCODE_1, SDLK_AMPERSAND), SDL_SCANCODE_1);
  EXPECT_EQ(key_of(SDL_SCANCODE_KP_EQUALS, SDLK_KP_EQUALS), SDL_SCANCODE_KP_EQUALS);
  EXPECT_EQ(key_of(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION), SDL_SCANCODE_APPLICATION);
  EXPECT_EQ(key_of(SDL_SCANCODE_RGUI, SDLK_RGUI), SDL_SCANCODE_RGUI);
  EXPECT_EQ(key_of(SDL_SCANCODE_NONUSHASH, 0), 0);
  // 0 stands for no key. EventRouting shows what becomes of such a key: the event is still
  // consumed and queued while a menu is open.
  EXPECT_EQ(key_of(SDL_SCANCODE_MUTE, SDLK_MUTE), 0);
  EXPECT_EQ(key_of(SDL_SCANCODE_F13, SDLK_F13), 0);
  EXPECT_EQ(key_of(0, 0), 0);
}

// End to end in one process: SDL's own queue feeds the overlay on this (main) thread, a game thread
// builds the frames.
TEST_F(OverlayTest, SdlEventsIntoFramesOfAGameThread) {
  // Only the event queue is needed, so the test runs without a display.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  std::atomic<bool> stop{false};
  std::atomic<int> clicks{0}, frames{0};
  // The game thread writes these centres while the main thread reads them, hence atomics. The
  // string below cannot be one and has its own lock.
  std::atomic<float> bx{0}, by{0}, fx{0}, fy{0};
  std::string typed;
  std::mutex typed_lock;
  std::thread game([&] {
    char field[64] = "";
    while (!stop) {
      {
        // Held for the whole frame, as in normal running, and let go at the end of the inner
        // block, before the sleep.
        std::lock_guard<std::mutex> g(g_frame_lock);
        frame([&] {
          ImGui::SetNextWindowPos(ImVec2(50, 50));
          ImGui::Begin("e2e", nullptr, ImGuiWindowFlags_NoSavedSettings);
          if (ImGui::Button("ok", ImVec2(100, 30))) clicks++;
          bx = (ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2;
          by = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2;
          ImGui::InputText("field", field, sizeof field);
          fx = (ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2;
          fy = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2;
          ImGui::End();
          // Passes on, to threads that may not touch ImGui, whether a text field is active. The
          // main thread waits on it below before typing.
          g_wants_text = ImGui::GetIO().WantTextInput;
        });
        std::lock_guard<std::mutex> t(typed_lock);
        typed = field;
      }
      frames++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // SDL copies the event into its queue, so a local copy is enough. The ASSERT leaves only this
  // lambda; a failed push does not end the test by itself.
  auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  auto pump = [] {
    SDL_Event e;
    while (SDL_PollEvent(&e)) overlay_event(&e);
  };
  auto wait_frames = [&](int n) {
    int until = frames + n;
    // At most 2000 waits of 5 ms, about ten seconds, so a stuck game thread cannot hang the test
    // here.
    for (int i = 0; i < 2000 && frames < until; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  auto wait_for = [&](const std::function<bool()> &ok) {
    for (int i = 0; i < 2000 && !ok(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more after the loop, so a condition met during the last sleep still counts.
    return ok();
  };
  // The plugin menu key opens the "forge" state.
  push(key_ev(SDL_KEYDOWN, SDL_SCANCODE_INSERT));
  pump();
  EXPECT_TRUE(g_forge_open.load());
  EXPECT_TRUE(overlay_menu_open());
  // Opening the menu queued a reset, which ends a drain. A few frames let it pass and the button
  // be laid out before the click.
  wait_frames(3);
  // Click the button.
  ASSERT_TRUE(wait_for([&] { return bx > 0; }));
  push(motion_ev((int)bx, (int)by));
  push(button_ev(SDL_MOUSEBUTTONDOWN, 1, (int)bx, (int)by));
  push(button_ev(SDL_MOUSEBUTTONUP, 1, (int)bx, (int)by));
  pump();
  EXPECT_TRUE(wait_for([&] { return clicks == 1; }));
  // Click into the field and type.
  push(button_ev(SDL_MOUSEBUTTONDOWN, 1, (int)fx, (int)fy));
  push(button_ev(SDL_MOUSEBUTTONUP, 1, (int)fx, (int)fy));
  pump();
  ASSERT_TRUE(wait_for([&] { return g_wants_text.load(); }));
  // The text is sent only once the field is active, as ImGui drops characters nobody takes in a
  // frame. The length is in bytes: "hé" is 3 in UTF-8.
  push(text_ev("hé", strlen("hé")));
  push(text_ev("llo", 3));
  pump();
  // The two text events must arrive in the order sent and join into one word, with the two-byte
  // character intact.
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> t(typed_lock);
    return typed == "héllo";
  }));
  stop = true;
  game.join();
  // Checked again after the join, when no further frame can run: the click into the field must not
  // have counted for the button.
  EXPECT_EQ(clicks, 1);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
