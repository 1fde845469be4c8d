// Starts a CGI program many times, interleaved with a baseline program, and prints per-request costs.
//   cgibench RUNS BASELINE PROGRAM [NAME=VALUE...] [--stdin FILE]
// Prints one line: wall_us cpu_us maxrss_kb for the program, then the same for the baseline (medians).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct sample {
  double wall_us, cpu_us;
  long maxrss_kb;
};

double now_us() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

sample run_once(const std::string& program, std::vector<char*>& envp, const char* stdin_file, int devnull) {
  double start = now_us();
  pid_t pid = fork();
  if (pid == 0) {
    if (stdin_file) {
      int in = open(stdin_file, O_RDONLY);
      dup2(in, 0);
    } else {
      dup2(devnull, 0);
    }
    int pipe_fds[2];
    (void)pipe_fds;
    dup2(devnull, 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  double wall = now_us() - start;
  double cpu = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
               usage.ru_stime.tv_usec;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cgibench: %s exited abnormally\n", program.c_str());
    std::exit(1);
  }
  return {wall, cpu, usage.ru_maxrss};
}

template <typename F>
double median(std::vector<sample>& samples, F field) {
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(field(s));
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void print(std::vector<sample>& samples) {
  std::printf("%.1f %.1f %.0f", median(samples, [](const sample& s) { return s.wall_us; }),
              median(samples, [](const sample& s) { return s.cpu_us; }),
              median(samples, [](const sample& s) { return static_cast<double>(s.maxrss_kb); }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: cgibench RUNS BASELINE PROGRAM [NAME=VALUE...] [--stdin FILE]\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::string baseline = argv[2], program = argv[3];
  std::vector<std::string> env;
  const char* stdin_file = nullptr;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdin") == 0 && i + 1 < argc) {
      stdin_file = argv[++i];
    } else {
      env.emplace_back(argv[i]);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The pipe a server gives is what the programs spool for; /dev/null is not a regular file either.
  int devnull = open("/dev/null", O_RDWR);
  std::vector<sample> program_samples, baseline_samples;
  for (int i = 0; i < runs / 10 + 1; ++i) {  // warm the page cache
    run_once(program, envp, stdin_file, devnull);
    run_once(baseline, envp, stdin_file, devnull);
  }
  for (int i = 0; i < runs; ++i) {
    program_samples.push_back(run_once(program, envp, stdin_file, devnull));
    baseline_samples.push_back(run_once(baseline, envp, stdin_file, devnull));
  }
  print(program_samples);
  std::printf(" ");
  print(baseline_samples);
  std::printf("\n");
  return 0;
}
