// Runs a function or a program in a child process and collects what a user would see: the exit code
// (or the signal), the error stream, and whether it had to be killed for taking too long.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct child_result {
  int exit_code = -1;  // -1 when ended by a signal or killed
  int signal = 0;
  bool timed_out = false;
  std::string output;  // stdout and stderr together
  bool has_line(const std::string &text) const;  // some line contains text
  size_t times(const std::string &text) const;   // how often text occurs in the output
};

// Forks; the child runs fn with stdout and stderr on a pipe and exits with its result.
child_result run_child(const std::function<int()> &fn, double timeout_s = 30);

// Runs a program with extra environment entries ("NAME=value") in a working directory (empty: keep).
child_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                         const std::string &cwd = "", double timeout_s = 60);

// A fresh temporary folder, removed with its contents when the object goes away.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  // For a process that can end without running destructors (the renderer's exit handler ends it with _exit):
  // a child of its own removes the folder once this process and every fork of it have ended.
  void remove_when_process_ends() const;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);
// Waits until the file holds the text (an empty text: until the file exists), for at most `seconds`: false
// when it never did. Checked every 50 ms.
bool wait_for_text(const std::string &path, const std::string &text, double seconds);
void write_file(const std::string &path, const std::string &text);
// The number of entries in a folder, "." and hidden ones left out (0 when it cannot be read).
int dir_entries(const std::string &dir);
