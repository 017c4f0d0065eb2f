/*
 * Runs work in forked children and gathers their output and exit state under a deadline. Both run
 * functions point the child's stdout and stderr at a pipe, close the parent's write end and hand
 * the read end to collect, which drains it, reaps the child and kills it on timeout. The rest are
 * helpers for temporary folders and for reading, writing and polling files.
 */
#include "support/child.h"

#include <cerrno>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <thread>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

bool child_result::has_line(const std::string &text) const { return output.find(text) != std::string::npos; }

// Matches may overlap, since the search resumes one character further on: "aa" occurs twice in
// "aaa". An empty text counts as 0.
size_t child_result::times(const std::string &text) const {
  size_t n = 0;
  for (size_t at = output.find(text); !text.empty() && at != std::string::npos; at = output.find(text, at + 1)) n++;
  return n;
}

static child_result collect(pid_t pid, int fd, double timeout_s) {
  child_result r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  char buf[4096];
  bool open_fd = true;
  while (open_fd) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p = {fd, POLLIN, 0};
    // Waits in slices of at most 200 ms, so the deadline is checked again even while the child
    // stays silent.
    int n = poll(&p, 1, (int)(left > 200 ? 200 : left));
    if (n > 0) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) r.output.append(buf, (size_t)got);
      else if (got == 0 || errno != EINTR) open_fd = false;
    }
  }
  close(fd);
  // The output may end long before the process does (vornrecomp moves its error stream to log.txt): the
  // deadline holds for the wait too.
  int status = 0;
  for (;;) {
    // After a kill the wait may block, because SIGKILL cannot be ignored; before that it polls, so
    // the deadline can still act.
    pid_t got = waitpid(pid, &status, r.timed_out ? 0 : WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (got == 0 && std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      continue;
    }
    if (got == 0) usleep(10000);
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

child_result run_child(const std::function<int()> &fn, double timeout_s) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending text and
  // print it a second time into the pipe.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    setvbuf(stderr, nullptr, _IONBF, 0);
    int code = fn();
    fflush(nullptr);
    // Skips the exit handlers and static destructors inherited from the parent. It does not flush
    // stdio either, hence the flush just before.
    _exit(code);
  }
  // While the parent held a write end, read would never report end of file and collect would run
  // until its deadline.
  close(fds[1]);
  return collect(pid, fds[0], timeout_s);
}

child_result run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &cwd, double timeout_s) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, so each entry needs a copy that lasts until the exec.
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // A program that cannot be started shows up as exit code 127, the same as a failed chdir
    // above.
    _exit(127);
  }
  close(fds[1]);
  return collect(pid, fds[0], timeout_s);
}

temp_dir::temp_dir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  path = buf.data();
}

temp_dir::~temp_dir() {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) {}
}

void temp_dir::remove_when_process_ends() const {
  int fds[2];
  // The helper's read returns 0 only when the last copy of the write end closes, and forks hold
  // copies too. O_CLOEXEC keeps programs started by exec from prolonging that.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const char *dir = path.c_str();
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    close(fds[1]);
    int devnull = open("/dev/null", O_RDWR);
    // Lets go of the inherited output; if it were a run_child pipe, collect would otherwise wait
    // for this helper too.
    for (int fd = 0; fd < 3; fd++) dup2(devnull, fd);
    char c;
    while (read(fds[0], &c, 1) != 0) {
    }
    execl("/bin/rm", "rm", "-rf", dir, (char *)nullptr);
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) close(fds[1]);
  // The write end stays open, unread, for the rest of the process's life.
}

// A file that cannot be opened reads as an empty string, which wait_for_text takes as "not there
// yet".
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

int dir_entries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// With `seconds` at 0 the loop body never runs, so the answer is false even if the text is
// present.
bool wait_for_text(const std::string &path, const std::string &text, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (text.empty() ? access(path.c_str(), F_OK) == 0 : read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
