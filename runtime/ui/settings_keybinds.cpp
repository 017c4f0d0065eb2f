// The Keybinds view and the key captures: the rows of the 23 [Keybinds] pairs and of the chat and pause
// keys with their in-use and set-by-a-mod notes, what a captured key does to its target, the capture view's
// loop for both kinds of capture, and the reset of the keybinds.
#include <SDL.h>

#include <cstring>

#include "input/act_live.h"
#include "ui/settings_internal.h"

namespace sp {

// ---- Names and uses of keys ----

// The scancode a stored chat or pause key name stands for; 0 when SDL does not know the name.
static int named_code(const char *field, size_t size) {
  // strnlen stops at the field's size, so a name that fills it without a terminating zero is not
  // read past its end.
  std::string name(field, strnlen(field, size));
  if (name.empty()) return 0;
  return (int)SDL_GetScancodeFromName(name.c_str());
}

int chat_code() { return named_code(s.working.ChatKey, sizeof s.working.ChatKey); }
int pause_code() { return named_code(s.working.PauseKey, sizeof s.working.PauseKey); }

// Gives the translated name of whatever already holds the code, or null when it is free. The first
// match wins: a reserved role, then the pairs, the chat key, the pause key. index is the asker,
// left out so it does not clash with itself: a pair's number, -1 for chat, -2 for pause.
const char *key_use(int code, int index) {
  if (code <= 0) return nullptr;
  if (const char *role = config_key_reserved(code)) return tr(role);
  for (int i = 0; i < CONFIG_BINDINGS; i++) {
    if (i == index) continue;
    bool hit = s.working.Keybinds[i][0] == code || s.working.Keybinds[i][1] == code;
    // The pair in effect counts only where a mod has set it; otherwise the working copy alone
    // decides.
    if (!hit && config_mod_bound(i)) hit = config_live_bind(i, 0) == code || config_live_bind(i, 1) == code;
    if (hit) return tr(bind_titles[i]);
  }
  if (index != -1 && code == chat_code()) return tr("Chat key");
  if (index == -2) return nullptr;
  if (code == pause_code()) return tr("Pause/Suspend");
  return nullptr;
}

static void in_use_note(Row &r, int code, int index) {
  if (const char *use = key_use(code, index)) {
    // The note is appended to the value, so the key's own name has to be there already.
    r.value += std::string(" (") + tr("in use:") + " " + use + ")";
    r.warn = 1;
  }
}

// ---- Rows ----

Row bind_row(int index, const std::string &key) {
  Row r;
  r.key = key;
  r.label = tr(bind_titles[index]);
  const int32_t *pair = s.working.Keybinds[index];
  for (int slot = 0; slot < 2; slot++) {
    // Zero marks an empty slot. A pair of 0 and a key shows that key alone, with no leading comma.
    if (!pair[slot]) continue;
    if (!r.value.empty()) r.value += ", ";
    r.value += config_key_name(pair[slot]);
    in_use_note(r, pair[slot], index);
  }
  if (r.value.empty()) r.value = tr("None");
  if (config_mod_bound(index)) {
    int32_t live[2] = {config_live_bind(index, 0), config_live_bind(index, 1)};
    char text[64];
    config_format_keys(live, text, sizeof text);
    r.value += std::string(" (") + tr("set by a mod:") + " " + text + ")";
    r.warn = 1;
  }
  r.arrow = 1;
  r.activate = [index, key] {
    const int32_t *now = s.working.Keybinds[index];
    // A second key is offered only when the first slot alone is filled. That shifts the picks:
    // with the offer, 1 adds a key and 2 clears the pair; without it, 1 clears.
    bool second = now[0] != 0 && now[1] == 0;
    std::vector<std::string> options = {tr("Set key")};
    if (second) options.push_back(tr("Add a second key"));
    options.push_back(tr("None"));
    Row owner;
    owner.key = key;
    choices(owner, std::move(options), -1, [index, second](int picked) {
      if (picked == 0) capture(index, false);
      else if (second && picked == 1) capture(index, true);
      else s.working.Keybinds[index][0] = s.working.Keybinds[index][1] = 0;
    });
  };
  return r;
}

static void named_key_row(std::vector<Row> &rows, const char *key, const char *label, const char *ini, char *field,
                          size_t size, int target) {
  Row r;
  r.key = key;
  r.label = tr(label);
  r.ini = ini;
  r.restart = config_restart_key(ini) ? 1 : 0;
  // A stored name SDL does not know gives 0, so the row shows None although the field still holds
  // text.
  int code = named_code(field, size);
  if (code) {
    r.value.assign(field, strnlen(field, size));
    in_use_note(r, code, target);
  } else {
    r.value = tr("None");
  }
  r.activate = [target] { capture(target, false); };
  rows.push_back(std::move(r));
}

void chat_key_row(std::vector<Row> &rows) {
  named_key_row(rows, "chat.key", "Chat key", "ChatKey", s.working.ChatKey, sizeof s.working.ChatKey, -1);
}

void pause_key_row(std::vector<Row> &rows) {
  named_key_row(rows, "pause.key", "Pause/Suspend", "PauseKey", s.working.PauseKey, sizeof s.working.PauseKey, -2);
}

void reset_keybinds() {
  const Config d = config_defaults();
  memcpy(s.working.Keybinds, d.Keybinds, sizeof d.Keybinds);
  // The field is zeroed first so nothing of a longer old name remains, and the copy leaves the
  // last byte as the terminator.
  memset(s.working.ChatKey, 0, sizeof s.working.ChatKey);
  memcpy(s.working.ChatKey, d.ChatKey, strnlen(d.ChatKey, sizeof d.ChatKey - 1));
  memset(s.working.PauseKey, 0, sizeof s.working.PauseKey);
  memcpy(s.working.PauseKey, d.PauseKey, strnlen(d.PauseKey, sizeof d.PauseKey - 1));
}

void keybind_rows(std::vector<Row> &rows) {
  header(rows, "bind.movement", tr("Movement"));
  for (int i = 0; i < CONFIG_BINDINGS; i++) {
    // Pairs 0 to 4 stand under Movement, 5 to 20 under Buttons and the rest under the item bar.
    if (i == 5) header(rows, "bind.buttons", tr("Buttons"));
    if (i == 21) header(rows, "bind.items", tr("Item bar"));
    rows.push_back(bind_row(i, "bind." + std::to_string(i)));
  }
  header(rows, "bind.other", tr("Chat"));
  chat_key_row(rows);
  header(rows, "bind.pause", tr("Pause/Suspend"));
  pause_key_row(rows);
  action(rows, "bind.reset", tr("Reset keybinds"), reset_keybinds, true);
  action(rows, "bind.back", tr("Back"), pop, true);
}

// ---- Key capture ----

void capture(int target, bool second) {
  // A negative action makes capture_rows take the key for a pair, chat or pause instead of handing
  // it to the action editor.
  acts().capture_action = -1;
  s.capture_target = target;
  s.capture_second = second;
  s.capture_from_actions = s.view == VIEW_ACTIONS;
  // Drops a key left from earlier, which the first frame of the view would otherwise take as the
  // answer.
  captured_key.store(-1);
  push(VIEW_CAPTURE, "capture.cancel");
}

// A chat or pause key is stored by its SDL name, which the settings file keeps in 31 bytes.
static bool storable_name(const std::string &name) {
  return !name.empty() && name.size() <= 31 && name.find_first_of(";#") == std::string::npos;
}

static void store_name(char *field, size_t size, const std::string &name) {
  memset(field, 0, size);
  memcpy(field, name.data(), name.size() < size ? name.size() : size - 1);
}

// Stores the code for the current target. True ends the capture; false keeps the view waiting, in
// most cases with the reason in s.status. A key in use elsewhere is still accepted, and only the
// rows' notes tell of it.
bool bind_take(int code) {
  std::string name;
  const char *role = nullptr;
  // A code outside this range keeps an empty name, which storable_name refuses, so chat and pause
  // cannot take it. A pair still can if config_key_name knows it.
  if (code >= 1 && code <= 4095) {
    name = SDL_GetScancodeName((SDL_Scancode)code);
    role = config_key_reserved(code);
  }
  int target = s.capture_target;
  // Chat is settled before the test for reserved keys, so a reserved key is not refused here; the
  // chat row then shows it as in use.
  if (target == -1 || code < 1) {
    if (code < 1) return false;
    if (!storable_name(name)) {
      s.status = tr("That key can't be used for chat.");
      return false;
    }
    store_name(s.working.ChatKey, sizeof s.working.ChatKey, name);
    return true;
  }
  if (role) {
    s.status = fmt("That key is the recomp's own (%s).", tr(role));
    return false;
  }
  if (target == -2) {
    if (code == SDL_SCANCODE_KP_ENTER || code == SDL_SCANCODE_RETURN || !storable_name(name)) {
      s.status = tr("That key can't be used.");
      return false;
    }
    store_name(s.working.PauseKey, sizeof s.working.PauseKey, name);
    return true;
  }
  if (target < 0 || target >= CONFIG_BINDINGS) return false;
  if (!*config_key_name(code)) {
    s.status = tr("That key can't be used.");
    return false;
  }
  int32_t *pair = s.working.Keybinds[target];
  // A plain capture replaces the whole pair: A and B become C and 0. Adding B to A and 0 gives A
  // and B, while pressing A again changes nothing but still ends the capture.
  if (!s.capture_second) {
    pair[0] = code;
    pair[1] = 0;
  } else if (code != pair[0]) {
    pair[1] = code;
  }
  return true;
}

// ---- The capture view ----

static void end_action_capture() {
  ActionEditor &e = acts();
  e.capture_action = e.capture_row = -1;
  pop();
}

void capture_rows(std::vector<Row> &rows) {
  ActionEditor &e = acts();
  // Reading and clearing in one step handles each key once and cannot wipe out one that arrives in
  // between.
  int code = captured_key.exchange(-1);
  if (e.capture_action >= 0) {
    bool done = code == SDL_SCANCODE_ESCAPE;
    if (!done) {
      // For device 0 the wait ends after 8000 ticks, and a code from that same frame is not
      // offered to action_take.
      if (e.device == 0 && g_panel_ticks() - e.capture_started > 8000)
        done = true;
      else
        done = code > 0 && action_take(code);
    }
    if (done) {
      // What the take said (a row it took the input from) stays on the message line; Escape clears it.
      std::string said = s.status;
      end_action_capture();
      if (code != SDL_SCANCODE_ESCAPE) s.status = said;
      return;
    }
    action(rows, "capture.cancel", tr("Cancel"), end_action_capture, true);
    return;
  }
  // Escape is tested first, so it cancels and never reaches bind_take. After a refused key the
  // rows below are built as usual and the wait goes on.
  if (code == SDL_SCANCODE_ESCAPE || (code > 0 && bind_take(code))) {
    pop();
    return;
  }
  // Clears the target as it stands when the row is picked. For a pair both slots go, even when
  // only a second key was being added.
  action(rows, "capture.none", tr("None"), [] {
    int target = s.capture_target;
    if (target >= 0 && target < CONFIG_BINDINGS)
      s.working.Keybinds[target][0] = s.working.Keybinds[target][1] = 0;
    else if (target == -2)
      memset(s.working.PauseKey, 0, sizeof s.working.PauseKey);
    else
      memset(s.working.ChatKey, 0, sizeof s.working.ChatKey);
    pop();
  }, true);
  // The capture view opens with its focus on this row's key, so the two must stay the same.
  action(rows, "capture.cancel", tr("Cancel"), pop, true);
}

}  // namespace sp
