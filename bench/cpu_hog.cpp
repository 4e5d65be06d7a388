// A CPU-bound load for the cycle-timing comparison: N threads pinned on one CPU, each running the
// same integer loop without a system call until the process is killed. bench/figures.py starts the
// same program beside the runtime and beside cyclictest, so both sides compete with one load.
//
// usage: cpu_hog CPU [THREADS (default 2)]
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
void spin_on(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  volatile uint64_t x = 1;
  for (;;) x = x * 6364136223846793005u + 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s CPU [THREADS]\n", argv[0]);
    return 2;
  }
  int cpu = atoi(argv[1]);
  int threads = argc == 3 ? atoi(argv[2]) : 2;
  std::vector<std::thread> spinners;
  for (int i = 0; i < threads; ++i) spinners.emplace_back(spin_on, cpu);
  for (auto& t : spinners) t.join();  // never: the process is killed
  return 0;
}
