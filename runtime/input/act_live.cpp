// The live action profile: made live under a one-byte spin lock, with the small values the per-frame code
// reads without the lock derived once; the effective-binding lookup every user of bindings goes through;
// chord overlap; the start-up load with its environment overrides and the validation report.
#include "input/act_live.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "shell/config.h"

static action_profile prof;
static std::atomic<uint8_t> prof_lock{0};
static std::atomic<uint8_t> prof_on{0};

static std::atomic<uint8_t> prof_split{0};
static std::atomic<int32_t> prof_confirm{-1};
static std::atomic<uint8_t> crouch_split_on{0};
static std::atomic<uint8_t> crouch_own_on{0};
static std::atomic<uint8_t> crouch_clash{0};
static std::atomic<uint64_t> share_tab[ACT_TABLES];
static std::atomic<int32_t> shared_frames_now{1};
static std::atomic<uint64_t> confirm_mask_now{0};
static std::atomic<uint8_t> open_talk_union_on{0};
static std::atomic<uint8_t> open_talk_bound{0};
static std::atomic<int32_t> target_category{-1};

static action_profile startup_profile;
static uint64_t prof_generation;  // changed under the lock each time a profile goes live

void act_lock() {
  while (prof_lock.exchange(1, std::memory_order_acquire) != 0) {
  }
}
void act_unlock() { prof_lock.store(0, std::memory_order_release); }

// The single flags other threads read without the lock (through act_profile) are written byte by byte
// with atomic stores; the rest of the block is copied plainly, and only read under the lock.
static const size_t flag_offsets[] = {
    offsetof(action_profile, Enable),          offsetof(action_profile, ManageMenus),
    offsetof(action_profile, Pointer),         offsetof(action_profile, SplitDashWeaponR),
    offsetof(action_profile, SheathedAttackA), offsetof(action_profile, HunterArtKeys),
    offsetof(action_profile, OpenTalkAlsoInteract), offsetof(action_profile, TargetLog),
    offsetof(action_profile, Log),
};

static void copy_in(const action_profile *from) {
  const uint8_t *src = (const uint8_t *)from;
  uint8_t *dst = (uint8_t *)&prof;
  size_t at = 0;
  for (size_t off : flag_offsets) {
    if (off > at) memcpy(dst + at, src + at, off - at);
    __atomic_store_n(dst + off, src[off], __ATOMIC_RELAXED);
    at = off + 1;
  }
  memcpy(dst + at, src + at, sizeof prof - at);
}

uint8_t act_flag(const uint8_t *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }

// ---- Effective bindings and chords ----

const ActBinding *binding_in(const action_profile *p, int scheme, int action, int table, int *found) {
  for (int hops = 0; hops < 2; hops++) {
    const act_binding_set &s = p->set[scheme];
    if (table > 0 && table < ACT_TABLES && s.table[table][action].set == 1) {
      if (found) *found = action;
      return &s.table[table][action];
    }
    if (s.table[0][action].set == 1) {
      if (found) *found = action;
      return &s.table[0][action];
    }
    if (action != ACT_INTERACT && action != ACT_WEAPON_R && action != ACT_CROUCH) break;
    action = act_fallbacks(action)[0];
  }
  return nullptr;
}

const ActBinding *act_effective(const action_profile *p, int scheme, int action, int table, int *found) {
  return binding_in(p, scheme, action, table, found);
}

static bool has_code(const input_code *codes, uint32_t n, input_code c) {
  for (uint32_t i = 0; i < n; i++)
    if (codes[i] == c) return true;
  return false;
}

bool act_chords_overlap(const input_code *a, uint32_t na, const input_code *b, uint32_t nb) {
  if (nb < na) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  for (uint32_t i = 0; i < na; i++)
    if (!has_code(b, nb, a[i])) return false;
  return true;
}

bool act_chords_same(const input_code *a, uint32_t na, const input_code *b, uint32_t nb) {
  if (na != nb) return false;
  for (uint32_t i = 0; i < na; i++)
    if (!has_code(b, nb, a[i])) return false;
  return true;
}

static uint32_t alt_n(const ActBinding *b, uint32_t k) { return b->alt[k].n > ACT_CHORD ? (uint32_t)ACT_CHORD : b->alt[k].n; }
static uint32_t alt_count(const ActBinding *b) { return b->count > ACT_ALTS ? (uint32_t)ACT_ALTS : b->count; }

bool act_bindings_overlap(const ActBinding *a, const ActBinding *b) {
  for (uint32_t i = 0; i < alt_count(a); i++)
    for (uint32_t j = 0; j < alt_count(b); j++)
      if (act_chords_overlap(a->alt[i].codes, alt_n(a, i), b->alt[j].codes, alt_n(b, j))) return true;
  return false;
}

// Whether the action has set = 1 in any of the 32 tables (with `with_alt`, also at least one alternative).
static bool set_anywhere(const action_profile *p, int action, bool with_alt) {
  for (int s = 0; s < 2; s++)
    for (int t = 0; t < ACT_TABLES; t++) {
      const ActBinding &b = p->set[s].table[t][action];
      if (b.set == 1 && (!with_alt || b.count > 0)) return true;
    }
  return false;
}

// The tables a walk visits in one scheme: the base table, then the class tables whose flag is 1.
static bool table_in_use(const action_profile *p, int scheme, int table) {
  return table == 0 || p->set[scheme].class_on[table - 1] == 1;
}

bool act_split_in(const action_profile *p) { return p->SplitDashWeaponR == 1 || set_anywhere(p, ACT_WEAPON_R, false); }

bool act_crouch_split_in(const action_profile *p) {
  if (set_anywhere(p, ACT_CROUCH, false)) return true;
  for (int s = 0; s < 2; s++)
    for (int t = 0; t < ACT_TABLES; t++) {
      if (!table_in_use(p, s, t)) continue;
      const ActBinding *interact = binding_in(p, s, ACT_INTERACT, t, nullptr);
      const ActBinding *dodge = nullptr;
      if (t > 0 && p->set[s].table[t][ACT_DODGE].set == 1)
        dodge = &p->set[s].table[t][ACT_DODGE];
      else if (p->set[s].table[0][ACT_DODGE].set == 1)
        dodge = &p->set[s].table[0][ACT_DODGE];
      if (interact && dodge && act_bindings_overlap(interact, dodge)) return true;
    }
  return false;
}

int act_crouch_clash_in(const action_profile *p, char *text) {
  if (!act_crouch_split_in(p)) return 0;
  for (int s = 0; s < 2; s++)
    for (int t = 0; t < ACT_TABLES; t++) {
      if (!table_in_use(p, s, t)) continue;
      int found = -1;
      const ActBinding *interact = binding_in(p, s, ACT_INTERACT, t, nullptr);
      const ActBinding *crouch = binding_in(p, s, ACT_CROUCH, t, &found);
      if (!interact || !crouch) continue;
      for (uint32_t c = 0; c < alt_count(crouch); c++)
        for (uint32_t i = 0; i < alt_count(interact); i++) {
          if (!act_chords_overlap(crouch->alt[c].codes, alt_n(crouch, c), interact->alt[i].codes, alt_n(interact, i)))
            continue;
          if (text) {
            char first[96];
            act_format_input(crouch->alt[c].codes[0], first, sizeof first);
            if (found != ACT_CROUCH)
              snprintf(text, 160, "%s (Crouch follows %s)", first, act_name(found));
            else
              snprintf(text, 160, "%s", first);
          }
          return 1;
        }
    }
  return 0;
}

// ---- Making a profile live ----

static int confirm_policy(const action_profile *p) {
  if (p->Enable != 1) return -1;
  const ActBinding &b = p->set[0].table[0][ACT_MENU_CONFIRM];
  if (b.set != 1 || b.count < 1 || b.alt[0].n != 1) return -1;
  return b.alt[0].codes[0] == 0x2000 ? 1 : b.alt[0].codes[0] == 0x2001 ? 2 : -1;
}

static uint64_t shares_in(const action_profile *p, int table, bool crouch_split) {
  uint64_t bits = 0;
  for (int s = 0; s < 2; s++) {
    int fi = -1;
    const ActBinding *interact = binding_in(p, s, ACT_INTERACT, table, &fi);
    if (!interact) continue;
    for (int a = 0; a < ACT_COUNT; a++) {
      if (act_view_of(a) != VIEW_HUNT) continue;
      if (a == ACT_ATTACK_A || a == ACT_INTERACT || a == ACT_WEAPON_R || a == ACT_OPEN_TALK) continue;
      if (crouch_split && (a == ACT_DODGE || a == ACT_CROUCH)) continue;
      int fa = -1;
      const ActBinding *b = binding_in(p, s, a, table, &fa);
      if (b && fa != fi && act_bindings_overlap(b, interact)) bits |= 1ull << a;
    }
  }
  return bits;
}

const action_profile *act_use_profile(const action_profile *p) {
  act_lock();
  copy_in(p);
  prof_generation++;
  prof_on.store(p->Enable);
  prof_split.store(act_split_in(p) ? 1 : 0);
  prof_confirm.store(confirm_policy(p));
  bool crouch_split = act_crouch_split_in(p);
  crouch_split_on.store(crouch_split ? 1 : 0);
  crouch_own_on.store(set_anywhere(p, ACT_CROUCH, true) ? 1 : 0);
  crouch_clash.store((uint8_t)act_crouch_clash_in(p, nullptr));
  for (int t = 0; t < ACT_TABLES; t++) share_tab[t].store(shares_in(p, t, crouch_split));
  shared_frames_now.store(p->SharedInteractFrames < 1 ? 1 : p->SharedInteractFrames);
  confirm_mask_now.store(p->ConfirmTargets);
  open_talk_union_on.store(p->OpenTalkAlsoInteract);
  open_talk_bound.store(set_anywhere(p, ACT_OPEN_TALK, false) ? 1 : 0);
  act_unlock();
  return p;
}

void act_get_profile(action_profile *out) {
  act_lock();
  memcpy(out, &prof, sizeof prof);
  act_unlock();
}

void act_live_reset() {
  act_lock();
  memset(&prof, 0, sizeof prof);
  memset(&startup_profile, 0, sizeof startup_profile);
  prof_on.store(0), prof_split.store(0), prof_confirm.store(-1);
  crouch_split_on.store(0), crouch_own_on.store(0), crouch_clash.store(0);
  for (auto &s : share_tab) s.store(0);
  shared_frames_now.store(1), confirm_mask_now.store(0);
  open_talk_union_on.store(0), open_talk_bound.store(0), target_category.store(-1);
  prof_generation++;
  act_unlock();
}

const action_profile *act_profile() { return &prof; }
const action_profile *act_live_profile_locked() { return &prof; }
uint64_t act_profile_generation_locked() { return prof_generation; }
uint8_t act_enabled() { return prof_on.load(); }
uint8_t act_split() { return prof_on.load() == 1 ? prof_split.load() : 0; }
uint8_t act_crouch_split() { return prof_on.load() == 1 ? crouch_split_on.load() : 0; }
uint8_t act_art_keys() { return prof_on.load() == 1 ? act_flag(&prof.HunterArtKeys) : 0; }
uint8_t act_target_log() { return prof_on.load() == 1 ? act_flag(&prof.TargetLog) : 0; }
int act_menu_confirm_policy() { return prof_confirm.load(); }
uint64_t act_interact_share(int table) { return table >= 0 && table < ACT_TABLES ? share_tab[table].load() : 0; }
int act_shared_frames() { return shared_frames_now.load(); }
void act_set_target(int category) { target_category.store(category >= 1 && category <= 63 ? category : -1); }

act_derived act_derived_now() {
  act_derived d;
  d.prof_on = prof_on.load();
  d.split = prof_split.load();
  d.crouch_split = crouch_split_on.load();
  d.crouch_own = crouch_own_on.load();
  d.crouch_clash = crouch_clash.load();
  d.open_talk_union = open_talk_union_on.load();
  d.open_talk_bound = open_talk_bound.load();
  d.confirm_mask = confirm_mask_now.load();
  d.target_category = target_category.load();
  d.sheathed_attack_a = act_flag(&prof.SheathedAttackA);
  return d;
}

bool act_uses_input(input_code code) {
  if (prof_on.load() != 1) return false;
  bool used = false;
  act_lock();
  for (int s = 0; s < 2 && !used; s++)
    for (int t = 0; t < ACT_TABLES && !used; t++) {
      if (!table_in_use(&prof, s, t)) continue;
      for (int a = 0; a < ACT_COUNT && !used; a++) {
        const ActBinding &b = prof.set[s].table[t][a];
        if (b.set != 1) continue;
        for (uint32_t k = 0; k < alt_count(&b) && !used; k++) used = has_code(b.alt[k].codes, alt_n(&b, k), code);
      }
    }
  act_unlock();
  return used;
}

// ---- Validation ----

static const char *sdl_name(input_code code) {
  const char *n = SDL_GetScancodeName((SDL_Scancode)code);
  return n ? n : "";
}

// The pairs of one view that may share a chord.
static bool pair_left_out(const action_profile *p, int l, int m) {
  auto is = [&](int x, int y) { return (l == x && m == y) || (l == y && m == x); };
  if (is(ACT_OPEN_TALK, ACT_DODGE) || is(ACT_OPEN_TALK, ACT_INTERACT) || is(ACT_OPEN_TALK, ACT_CROUCH)) return true;
  if (p->SheathedAttackA != 1 && (is(ACT_ATTACK_A, ACT_INTERACT) || is(ACT_ATTACK_A, ACT_CROUCH))) return true;
  return false;
}

static int validate_table(const action_profile *p, int s, int t) {
  int messages = 0;
  const char *cls = t > 0 ? act_weapon_name(t - 1) : "";
  const char *for_ = t > 0 ? " for " : "";
  const ActBinding *own[ACT_COUNT];
  for (int a = 0; a < ACT_COUNT; a++) {
    int found = -1;
    const ActBinding *b = binding_in(p, s, a, t, &found);
    own[a] = b && found == a ? b : nullptr;
  }
  for (int a = 0; a < ACT_COUNT; a++) {
    if (!own[a]) continue;
    for (uint32_t k = 0; k < alt_count(own[a]); k++)
      for (uint32_t i = 0; i < alt_n(own[a], k); i++) {
        input_code c = own[a]->alt[k].codes[i];
        const char *purpose = c >= 1 && c <= 511 ? config_key_reserved((int32_t)c) : nullptr;
        if (!purpose) continue;
        act_log("[actions] %s uses %s, which the recomp keeps for itself (%s)", act_name(a), sdl_name(c), purpose);
        messages++;
      }
  }
  for (int l = 0; l < ACT_COUNT; l++) {
    if (!own[l]) continue;
    for (int m = l + 1; m < ACT_COUNT; m++) {
      if (!own[m] || act_view_of(l) != act_view_of(m) || pair_left_out(p, l, m)) continue;
      bool reported = false;
      for (uint32_t i = 0; i < alt_count(own[l]) && !reported; i++)
        for (uint32_t j = 0; j < alt_count(own[m]) && !reported; j++) {
          if (!act_chords_same(own[l]->alt[i].codes, alt_n(own[l], i), own[m]->alt[j].codes, alt_n(own[m], j)))
            continue;
          char first[96];
          act_format_input(own[l]->alt[i].codes[0], first, sizeof first);
          act_log("[actions] conflict: %s and %s are both on %s%s%s", act_name(l), act_name(m), first, for_, cls);
          messages++;
          reported = true;
        }
    }
  }
  return messages;
}

int act_validate(const action_profile *p) {
  int messages = 0;
  for (int s = 0; s < 2; s++)
    for (int t = 0; t < ACT_TABLES; t++)
      if (table_in_use(p, s, t)) messages += validate_table(p, s, t);
  char clash[160];
  if (act_crouch_clash_in(p, clash)) {
    if (strstr(clash, "follows"))
      act_log("[actions] note: Crouch is on %s, which Interact has too: standing still that input only interacts; "
              "bind Crouch to an input of its own to crouch",
              clash);
    else
      act_log("[actions] conflict: Crouch and Interact are both on %s: standing still Interact wins and Crouch does "
              "not fire",
              clash);
    messages++;
  }
  auto in_a_base_table = [&](int a) { return p->set[0].table[0][a].set == 1 || p->set[1].table[0][a].set == 1; };
  bool split = act_split_in(p);
  for (int a = 0; a < ACT_COUNT; a++) {
    if (act_view_of(a) != VIEW_HUNT || !*act_shared_with(a) || !in_a_base_table(a)) continue;
    if (a == ACT_DASH && split) continue;
    act_log("[actions] note: %s is the same game input as %s", act_name(a), act_shared_with(a));
    messages++;
  }
  return messages;
}

// ---- Start-up ----

static void env_flag(const char *name, uint8_t *flag) {
  const char *v = getenv(name);
  if (!v) return;
  *flag = strtol(v, nullptr, 10) != 0 ? 1 : 0;
}

void act_init(const char *path) {
  if (!path || !act_load(path, &startup_profile)) act_profile_defaults(&startup_profile);
  env_flag("VORN_ACTIONS", &startup_profile.Enable);
  env_flag("VORN_ACTIONS_MENUS", &startup_profile.ManageMenus);
  env_flag("VORN_ACTIONS_POINTER", &startup_profile.Pointer);
  env_flag("VORN_ACTION_LOG", &startup_profile.Log);
  act_use_profile(&startup_profile);
  if (startup_profile.Enable != 1) return;
  act_log("[actions] on (menus %s, pointer %s)", startup_profile.ManageMenus ? "on" : "off",
          startup_profile.Pointer ? "on" : "off");
  act_validate(&startup_profile);
}
