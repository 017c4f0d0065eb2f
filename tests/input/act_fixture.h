// Small builders the action-layer tests share: a profile from settings-file text, the log hook that
// collects messages, and a binding from a list of chords.
#pragma once
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/act_live.h"
#include "shell/config.h"

inline std::vector<std::string> &act_messages() {
  static std::vector<std::string> m;
  return m;
}

// Collects the action layer's messages while it lives.
struct act_log_capture {
  act_log_capture() {
    act_messages().clear();
    act_set_log([](const char *m) { act_messages().push_back(m); });
  }
  ~act_log_capture() { act_set_log(nullptr); }
  std::string text() const {
    std::string all;
    for (const std::string &m : act_messages()) all += m + "\n";
    return all;
  }
};

inline std::unique_ptr<action_profile> profile_of(const std::string &ini) {
  auto p = std::make_unique<action_profile>();
  act_parse(ini.c_str(), p.get());
  return p;
}

inline ActBinding chords(std::initializer_list<std::vector<input_code>> alts) {
  ActBinding b;
  memset(&b, 0, sizeof b);
  b.set = 1;
  for (const auto &alt : alts) {
    auto &a = b.alt[b.count++];
    a.n = (uint32_t)alt.size();
    for (size_t i = 0; i < alt.size(); i++) a.codes[i] = alt[i];
  }
  return b;
}

inline std::string binding_text(const ActBinding *b) {
  if (!b) return "(none)";
  char buf[256];
  act_format_binding(b, buf, sizeof buf);
  return buf;
}

// The default mapping as host input builds it: the [Keybinds] bindings (config_live_bind) by console
// button for the keyboard scheme; for the controller the fixed codes and the face buttons by position.
inline int keybind_sources(void *, int button, int scheme, input_code *out, int capacity) {
  static const int bind_buttons[23] = {-1, -1, -1, -1, -1, 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 13, 15, 12, 14, 4, 5, -2, -2};
  static const std::map<int, input_code> fixed = {{6, 0x2009}, {7, 0x200a}, {10, 0x2006}, {11, 0x2004},
                                                  {13, 0x200b}, {15, 0x200c}, {12, 0x200d}, {14, 0x200e},
                                                  {4, 0x2007},  {5, 0x2008},  {8, 0x2040},  {9, 0x2041},
                                                  {1, 0x2000},  {0, 0x2001},  {3, 0x2002},  {2, 0x2003}};
  int n = 0;
  if (scheme == 1) {
    for (int i = 0; i < 23; i++)
      for (int slot = 0; slot < 2; slot++)
        if (bind_buttons[i] == button && config_live_bind(i, slot) > 0 && n < capacity)
          out[n++] = (input_code)config_live_bind(i, slot);
    return n;
  }
  auto it = fixed.find(button);
  if (it != fixed.end() && capacity > 0) out[n++] = it->second;
  return n;
}
