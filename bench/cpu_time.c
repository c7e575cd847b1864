/* CPU time of other processes in nanoseconds, from their process CPU clocks (all threads, those
 * that ended included), finer than the clock ticks of /proc/PID/stat.
 *
 *   korvan-bench-cpu-time PID...
 *
 * Prints "PID NANOSECONDS" per process, or "PID -1" for one that is gone. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const pid_t pid = (pid_t)strtol(argv[i], NULL, 10);
    clockid_t clock;
    struct timespec t;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
      printf("%d -1\n", (int)pid);
      continue;
    }
    printf("%d %lld\n", (int)pid, (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
  }
  return 0;
}
