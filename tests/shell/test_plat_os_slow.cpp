// The one slow contract of the process probe: a process still running after about 30 s is given up on.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/plat.h"

TEST(ProcessSlow, WaitProcessGivesUpAfterThirtySeconds) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "60", (char *)nullptr);
    _exit(127);
  }
  uint64_t t0 = plat_now_ns();
  EXPECT_FALSE(plat_wait_process(pid));
  uint64_t took = plat_now_ns() - t0;
  EXPECT_GE(took, 29000000000ull);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
