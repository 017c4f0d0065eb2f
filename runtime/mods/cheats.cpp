// Cheat files and states: the cheats folder's *.txt files in the Atmosphere cheat format, the states the
// user chose (_off.txt), pasted cheats (added.txt), and re-reading the folder while keeping states.
#include "mods/cheats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mods/mods_walk.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

// Turns the text files of the cheats folder into the records of g_cheats and keeps their on states
// in step with _off.txt. Text takes one path: load_dir or cheats_add hands it to
// cheats_parse_text, which splits it into names and code words and passes each finished cheat to
// cheats_decode. The thread's g_check switches that path to validation only. cheats_init loads the
// list and applies _off.txt, cheats_set rewrites that file and then the states, and cheats_rescan
// rebuilds the list while carrying states over. The rescan, the append of a paste and the first
// cheats_run_all hold cheats_mu.
const char k_off_header[] = "# Cheats turned off in the settings (the Cheats tab writes this file): <file><tab><cheat name>\n";

// The reader's checking mode (pasting): cheats are only validated and counted. Per thread: the folder
// may be read again on another thread while a paste is checked.
struct check_state {
  bool on;
  int cheats;
  // Only the first reason is kept, with the cheat's name in front; empty means nothing was
  // refused.
  std::string refusal;
  // Set when text other than comments stands before the first name, where no cheat can own it.
  bool stray;
};
thread_local check_state g_check;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string path_in(const char *name) { return std::string(cheats_dir()) + "/" + name; }

// A cheat file or _off.txt, up to a size no list of 4,096 cheats needs; a FIFO, a device or a larger
// file is refused with one line (a missing or unreadable one silently).
bool read_cheat_file(const char *name, uint64_t limit, std::string *text) {
  int code = plat_read_file(path_in(name).c_str(), limit, text);
  if (code == PLAT_READ_NOT_REGULAR || code == PLAT_READ_TOO_LARGE)
    log_printf("[cheats] %s is %s: skipped\n", name, code == PLAT_READ_TOO_LARGE ? "too large" : "not a regular file");
  return code == PLAT_READ_OK;
}

// Doesn't lock cheats_mu itself: cheats_rescan calls it with that non-recursive mutex held.
void load_dir() {
  std::vector<std::string> names;
  if (DIR *d = opendir(cheats_dir())) {
    while (dirent *e = readdir(d)) {
      // The cap counts accepted names in readdir order, before the sort.
      if ((int)names.size() >= 256) break;
      size_t n = strlen(e->d_name);
      // The leading underscore keeps _off.txt, which holds states, from being read as a cheat
      // file.
      if (e->d_name[0] == '_' || e->d_name[0] == '.' || n <= 4 || mods_casecmp(e->d_name + n - 4, ".txt") != 0) continue;
      names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting is what gives the list the same order on each read.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string &a, const std::string &b) { return mods_casecmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string &name : names) {
    std::string text;
    if (read_cheat_file(name.c_str(), 16u << 20, &text)) cheats_parse_text(name.c_str(), text.data(), text.size());
  }
}

// Only turns cheats off, so the caller sets the on states first. The split is at the first tab,
// and the scan doesn't stop at a match: cheats sharing both file and name all go off together.
void load_off() {
  std::string text;
  if (!read_cheat_file("_off.txt", 2u << 20, &text) || text.empty()) return;
  FILE *f = fmemopen(&text[0], text.size(), "r");
  if (!f) return;
  char line[256];
  int n = g_ncheats.load(std::memory_order_acquire);
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    char *tab = strchr(line, '\t');
    if (line[0] == '#' || !tab) continue;
    *tab = 0;
    for (int i = 0; i < n; i++)
      if (strcmp(g_cheats[i]->file, line) == 0 && strcmp(g_cheats[i]->name, tab + 1) == 0) g_cheats[i]->on.store(0);
  }
  fclose(f);
}

// Writes text to path through path.tmp and a rename; false (nothing left behind) on failure.
bool write_replacing(const std::string &path, const std::string &text) {
  mkdir(cheats_dir(), 0755);  // made again if it was deleted
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // write may take only part of the text or be interrupted by a signal; done counts what was
  // accepted and the loop resumes there.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += (size_t)w;
  }
  // The data is flushed before the rename, so the final name doesn't come to point at a file whose
  // contents never reached the disk.
  ok = ok && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even after a failed
  // write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Compares just the words each operation uses: with nwords 2, the first 8 bytes of w.
bool same_program(const cheat *a, const cheat *b) {
  if (a->master != b->master || a->nops != b->nops) return false;
  for (int i = 0; i < a->nops; i++)
    if (a->ops[i].nwords != b->ops[i].nwords || memcmp(a->ops[i].w, b->ops[i].w, 4u * a->ops[i].nwords) != 0) return false;
  return true;
}

}  // namespace

const char *cheats_dir() {
  const char *env = getenv("VORN_CHEATS_DIR");
  return env && *env ? env : "cheats";
}

void cheats_make_dir() {
  struct stat st;
  if (stat(cheats_dir(), &st) != 0) mkdir(cheats_dir(), 0755);
}

// Gathers words until the next name or the end of the text, then finish hands them over. A bad
// token doesn't stop the scan: its error travels with that cheat, and the next name starts clean.
// Takes no lock, since cheats_add and cheats_rescan call it with cheats_mu held.
void cheats_parse_text(const char *file, const char *text, size_t size) {
  std::vector<uint32_t> words;
  std::string name, names;
  bool have = false, master = false, told_stray = false;
  const char *error = nullptr;
  int added = 0;
  // Closes the cheat being gathered, if there is one. Clearing have makes a second call harmless,
  // as happens when the scan breaks off at an unclosed name and the call after the loop follows.
  auto finish = [&] {
    if (!have) return;
    const char *reason = nullptr;
    bool ok = cheats_decode(file, name.c_str(), master, words.data(), (int)words.size(), error, g_check.on, &reason);
    if (g_check.on) {
      if (ok) g_check.cheats++;
      else if (g_check.refusal.empty()) g_check.refusal = "[" + name + "]: " + reason;
    } else if (ok) {
      added++;
      names += (names.empty() ? "" : ", ") + (master ? "{" + name + "}" : name);
    }
    words.clear();
    error = nullptr;
    have = false;
  };
  for (size_t at = 0; at < size;) {
    char c = text[at];
    if (is_blank(c)) {
      at++;
      continue;
    }
    // Comments are recognised only where a token starts: "04000000//x" is a single 11-character
    // token and so not a code word.
    if (c == '#' || (c == '/' && at + 1 < size && text[at + 1] == '/')) {
      while (at < size && text[at] != '\n') at++;
      continue;
    }
    if (c == '[' || c == '{') {
      finish();
      char close = c == '[' ? ']' : '}';
      size_t end = at + 1;
      while (end < size && text[end] != close) end++;
      // Without the closing bracket there is no telling where the codes begin, so the rest of the
      // text is dropped; cheats finished before it stay.
      if (end >= size) {
        if (!g_check.on) log_printf("[cheats] %s: a name without its '%c'\n", file, close);
        else if (g_check.refusal.empty()) {
          // Quotes at most 95 characters, the most cheat::name can hold, and only up to the line
          // end, since the missing bracket may have let the name run on through the codes.
          std::string open_name(text + at + 1, std::min<size_t>(size - at - 1, 95));
          open_name = open_name.substr(0, open_name.find_first_of("\r\n"));
          g_check.refusal = "[" + open_name + "]: a name without its '" + close + "'";
        }
        break;
      }
      // A name may run over lines; _off.txt keeps one line per cheat, so its line ends become blanks.
      name.assign(text + at + 1, std::min<size_t>(end - at - 1, 95));
      for (char &ch : name)
        if (ch == '\r' || ch == '\n') ch = ' ';
      have = true;
      master = c == '{';
      at = end + 1;
      continue;
    }
    size_t end = at;
    while (end < size && !is_blank(text[end])) end++;
    bool word = end - at == 8;
    for (size_t i = at; word && i < end; i++) word = is_hex(text[i]);
    if (!have) {
      if (g_check.on) g_check.stray = true;
      else if (!told_stray) log_printf("[cheats] %s: codes before the first [name] are left out\n", file);
      told_stray = true;
    } else if (!word) {
      if (!error) error = "something that is not a code word (8 hex digits)";
    } else if (words.size() == CHEAT_WORDS_MAX) {
      error = "too many codes";
    } else {
      // The 8 digits are copied out because text comes with a size and strtoul needs a terminated
      // string; "580F0000" becomes 0x580F0000.
      words.push_back((uint32_t)strtoul(std::string(text + at, 8).c_str(), nullptr, 16));
    }
    at = end;
  }
  finish();
  if (!g_check.on) log_printf("[cheats] %s: %d cheat(s)%s%s\n", file, added, added ? ": " : "", names.c_str());
}

void cheats_init() {
  load_dir();
  int n = g_ncheats.load(std::memory_order_acquire);
  // Everything starts on, then load_off switches off what the user listed.
  for (int i = 0; i < n; i++) g_cheats[i]->on.store(1);
  load_off();
  for (int i = 0; i < n; i++)
    if (!g_cheats[i]->master && !g_cheats[i]->on.load())
      log_printf("[cheats] %s: off (turned off in the settings)\n", g_cheats[i]->name);
  if (n) {
    std::lock_guard<std::mutex> l(cheats_mu);
    cheats_run_all();
  }
}

int cheats_count() { return g_ncheats.load(std::memory_order_acquire); }

// The pointer leads into the cheat's record, which cheats_rescan releases, so it shouldn't be kept
// across a rescan.
const char *cheats_name(int i) { return i >= 0 && i < cheats_count() ? g_cheats[i]->name : ""; }
const char *cheats_file(int i) { return i >= 0 && i < cheats_count() ? g_cheats[i]->file : ""; }
bool cheats_master(int i) { return i >= 0 && i < cheats_count() && g_cheats[i]->master; }
// A master cheat counts as on whatever its stored state says.
bool cheats_on(int i) { return i >= 0 && i < cheats_count() && (g_cheats[i]->master || g_cheats[i]->on.load()); }

// Cheats past count keep their present state: with 5 cheats and count 3, the last two are written
// as they are now. The file is rebuilt from the loaded list, without masters. Memory changes only
// once the file is written, so a failure leaves both as they were.
int cheats_set(const uint8_t *states, int count, char *message, size_t message_size) {
  int n = cheats_count(), k = std::min(count, n);
  std::string text = k_off_header;
  for (int i = 0; i < n; i++) {
    bool on = i < k ? states[i] != 0 : g_cheats[i]->on.load() != 0;
    if (!on && !g_cheats[i]->master) text += std::string(g_cheats[i]->file) + "\t" + g_cheats[i]->name + "\n";
  }
  std::string path = path_in("_off.txt");
  if (!write_replacing(path, text)) {
    if (message && message_size) snprintf(message, message_size, "Could not write %s", path.c_str());
    return 0;
  }
  for (int i = 0; i < k; i++) g_cheats[i]->on.store(states[i] ? 1 : 0);
  return 1;
}

// Parses the text twice: first in checking mode, so that one bad cheat refuses the whole paste
// before anything is saved, then for real once the file holds it. Returns 1 when added, or 0 with
// the reason in message.
int cheats_add(const char *text, char *message, size_t message_size) {
  size_t size = strlen(text);
  g_check = {true, 0, "", false};
  cheats_parse_text("added.txt", text, size);
  check_state dry = g_check;
  // Checking mode must end here, or the second parse would only count cheats again.
  g_check = {};
  auto say = [&](const std::string &s) {
    if (message && message_size) snprintf(message, message_size, "%s", s.c_str());
    return 0;
  };
  if (!dry.refusal.empty()) return say(dry.refusal);
  if (dry.cheats == 0) return say(dry.stray ? "No cheat name: the codes need a [Name] line above them"
                                           : "No cheat found: paste a [Name] line and its codes");
  if (dry.stray) return say("Codes before the first [Name] line: give them a name");
  // With 4,090 cheats loaded, a paste of 6 fits and one of 7 is refused.
  if (cheats_count() + dry.cheats > CHEATS_MAX) return say("Too many cheats");
  mkdir(cheats_dir(), 0755);
  std::string path = path_in("added.txt");
  FILE *f = fopen(path.c_str(), "a");
  // The leading newline keeps the paste off the last line of a file that doesn't end in one.
  bool ok = f && fprintf(f, "\n%s\n", text) >= 0;
  if (f && fclose(f) != 0) ok = false;
  if (!ok) return say("Could not write " + path);
  // Appended under the cheats lock: a re-read of the folder on another thread replaces the list whole.
  std::lock_guard<std::mutex> l(cheats_mu);
  cheats_parse_text("added.txt", text, size);
  return 1;
}

void cheats_rescan() {
  std::lock_guard<std::mutex> l(cheats_mu);
  int nold = g_ncheats.load(std::memory_order_acquire);
  // From here the old records are reachable only through this copy, because the reload fills
  // g_cheats again from slot 0.
  std::vector<cheat *> old(g_cheats, g_cheats + nold);
  std::vector<bool> matched((size_t)nold, false);
  g_ncheats.store(0, std::memory_order_release);
  load_dir();
  int n = g_ncheats.load(std::memory_order_acquire), fresh = 0, recoded = 0, gone = 0;
  for (int i = 0; i < n; i++) {
    cheat *c = g_cheats[i];
    int k = 0;
    while (k < nold && (matched[(size_t)k] || strcmp(old[(size_t)k]->file, c->file) || strcmp(old[(size_t)k]->name, c->name))) k++;
    if (k == nold) {
      fresh++;
      continue;
    }
    cheat *o = old[(size_t)k];
    matched[(size_t)k] = true;
    c->on.store(o->on.load());
    // Same codes: the new record takes over the applied mark and the list of changed addresses, so
    // the patch stays in place. Clearing the old mark keeps the loop below from undoing it, and
    // swapping leaves each list with one owner.
    if (same_program(c, o)) {
      c->applied = o->applied;
      std::swap(c->changed, o->changed);
      std::swap(c->nchanged, o->nchanged);
      std::swap(c->changed_cap, o->changed_cap);
      o->applied = 0;
    } else {
      recoded++;
    }
  }
  for (int k = 0; k < nold; k++) {
    if (!matched[(size_t)k]) gone++;
    // Reached with applied set only for cheats that are gone or have new codes; the undo needs the
    // old record, so it comes before the free.
    if (old[(size_t)k]->applied) cheats_undo(old[(size_t)k]);
    cheats_free(old[(size_t)k]);
  }
  load_off();
  if (fresh || recoded || gone)
    log_printf("[cheats] folder read again: %d new, %d with new codes, %d gone; %d cheat(s) now\n", fresh, recoded, gone, n);
}
