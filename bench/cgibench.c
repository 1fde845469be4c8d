/* Starts a CGI program many times, interleaved with a baseline program, and prints per-request costs.
 *   cgibench RUNS BASELINE PROGRAM [NAME=VALUE...] [--stdin FILE]
 * Prints: wall_us cpu_us maxrss_kb of the program, then of the baseline (medians).
 * Written in C and linked statically so that the forked child, whose peak memory counts the
 * parent's pages until exec, starts far below what the programs use. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_RUNS 20000
#define MAX_ENV 64

struct sample {
  double wall_us, cpu_us, maxrss_kb;
};

static struct sample program_samples[MAX_RUNS], baseline_samples[MAX_RUNS];
static char* envp[MAX_ENV + 1];
static const char* stdin_file;
static int devnull;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static struct sample run_once(const char* program) {
  struct sample s;
  double start = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(stdin_file ? open(stdin_file, O_RDONLY) : devnull, 0);
    dup2(devnull, 1); /* a character device, like a server's pipe not a regular file */
    char* argv[] = {(char*)program, NULL};
    execve(program, argv, envp);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  s.wall_us = now_us() - start;
  s.cpu_us = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
             usage.ru_stime.tv_usec;
  s.maxrss_kb = (double)usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "cgibench: %s exited abnormally\n", program);
    exit(1);
  }
  return s;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double values[MAX_RUNS];

static double median(const struct sample* samples, int n, int field) {
  for (int i = 0; i < n; ++i) {
    values[i] = field == 0 ? samples[i].wall_us : field == 1 ? samples[i].cpu_us : samples[i].maxrss_kb;
  }
  qsort(values, (size_t)n, sizeof values[0], compare);
  return values[n / 2];
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: cgibench RUNS BASELINE PROGRAM [NAME=VALUE...] [--stdin FILE]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1 || runs > MAX_RUNS) runs = MAX_RUNS;
  const char* baseline = argv[2];
  const char* program = argv[3];
  int n_env = 0;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--stdin") == 0 && i + 1 < argc) {
      stdin_file = argv[++i];
    } else if (n_env < MAX_ENV) {
      envp[n_env++] = argv[i];
    }
  }
  envp[n_env] = NULL;
  devnull = open("/dev/null", O_RDWR);
  for (int i = 0; i < runs / 10 + 1; ++i) { /* warm the page cache */
    run_once(program);
    run_once(baseline);
  }
  for (int i = 0; i < runs; ++i) {
    program_samples[i] = run_once(program);
    baseline_samples[i] = run_once(baseline);
  }
  printf("%.1f %.1f %.0f %.1f %.1f %.0f\n", median(program_samples, runs, 0), median(program_samples, runs, 1),
         median(program_samples, runs, 2), median(baseline_samples, runs, 0), median(baseline_samples, runs, 1),
         median(baseline_samples, runs, 2));
  return 0;
}
