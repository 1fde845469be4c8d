/* Starts a CGI program many times, interleaved with a baseline program, and prints per-request costs.
 *   cgibench RUNS BASELINE PROGRAM [NAME=VALUE...] [--stdin FILE]
 * Prints, for the program and then for the baseline (medians):
 *   wall_us cpu_us peak_kb private_kb maxrss_kb
 * peak_kb is the program's own high-water mark (VmHWM) and private_kb its anonymous memory
 * (RssAnon), both read from /proc as it exits under ptrace, in a pass of their own that starts
 * with both files read afresh from disk. maxrss_kb is
 * what getrusage says (as /usr/bin/time does): it also counts the forked parent's pages until exec,
 * and the kernel's per-CPU counters behind it lag by up to a hundred kilobytes, so it is shown only
 * for comparison. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_RUNS 20000
#define MAX_ENV 64
#define MEMORY_RUNS 50

enum field { WALL, CPU, PEAK, PRIVATE, MAXRSS, FIELDS };

struct sample {
  double value[FIELDS];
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

static void start_child(const char* program) {
  dup2(stdin_file ? open(stdin_file, O_RDONLY) : devnull, 0);
  dup2(devnull, 1); /* a character device, like a server's pipe not a regular file */
  char* argv[] = {(char*)program, NULL};
  execve(program, argv, envp);
  _exit(127);
}

static void check_exit(const char* program, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "cgibench: %s exited abnormally\n", program);
    exit(1);
  }
}

/* One timed run: wall and CPU time, and getrusage's peak. */
static void run_once(const char* program, struct sample* s) {
  double start = now_us();
  pid_t pid = fork();
  if (pid == 0) start_child(program);
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  s->value[WALL] = now_us() - start;
  s->value[CPU] = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
                  usage.ru_stime.tv_usec;
  s->value[MAXRSS] = (double)usage.ru_maxrss;
  check_exit(program, status);
}

/* One run stopped as it exits: its VmHWM and RssAnon in KB from /proc. */
static void measure_memory_once(const char* program, struct sample* s) {
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    start_child(program);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  s->value[PEAK] = s->value[PRIVATE] = -1;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    int pass_signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64], line[256];
      snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
      FILE* f = fopen(path, "r");
      while (f && fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmHWM:", 6) == 0) s->value[PEAK] = atof(line + 6);
        if (strncmp(line, "RssAnon:", 8) == 0) s->value[PRIVATE] = atof(line + 8);
      }
      if (f) fclose(f);
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP && status >> 16 == 0) {
      pass_signal = WSTOPSIG(status); /* a real signal, not a ptrace stop */
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass_signal);
  }
  check_exit(program, status);
  if (s->value[PEAK] < 0 || s->value[PRIVATE] < 0) {
    fprintf(stderr, "cgibench: no memory figures for %s\n", program);
    exit(1);
  }
}

/* Drops a file's pages from the page cache, so that the next start reads it in the way every
 * other file is read: how much of a file one touch maps depends on how its pages were cached. */
static void uncache(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double values[MAX_RUNS];

static double median(const struct sample* samples, int n, enum field field) {
  for (int i = 0; i < n; ++i) values[i] = samples[i].value[field];
  qsort(values, (size_t)n, sizeof values[0], compare);
  return values[n / 2];
}

static void print_medians(const struct sample* samples, int runs, int memory_runs) {
  printf("%.1f %.1f %.0f %.0f %.0f", median(samples, runs, WALL), median(samples, runs, CPU),
         median(samples, memory_runs, PEAK), median(samples, memory_runs, PRIVATE), median(samples, runs, MAXRSS));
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
  struct sample scratch;
  for (int i = 0; i < runs / 10 + 1; ++i) { /* warm the page cache */
    run_once(program, &scratch);
    run_once(baseline, &scratch);
  }
  for (int i = 0; i < runs; ++i) {
    run_once(program, &program_samples[i]);
    run_once(baseline, &baseline_samples[i]);
  }
  int memory_runs = runs < MEMORY_RUNS ? runs : MEMORY_RUNS;
  uncache(program);
  uncache(baseline);
  run_once(program, &scratch);
  run_once(baseline, &scratch);
  for (int i = 0; i < memory_runs; ++i) {
    measure_memory_once(program, &program_samples[i]);
    measure_memory_once(baseline, &baseline_samples[i]);
  }
  print_medians(program_samples, runs, memory_runs);
  putchar(' ');
  print_medians(baseline_samples, runs, memory_runs);
  putchar('\n');
  return 0;
}
