// The few operating-system services plchost needs, over POSIX or Win32. The host is built with the
// mingw win32 thread model, which has no std::thread or std::mutex, so threads and locks live here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace plchost {

// How a thread of plchost is scheduled beside the PLC thread.
enum class ThreadRank {
  kDefault,   // as the main thread, like the PLC thread at the default priority
  kBelowPlc,  // serves outside clients, who decide its work: never ahead of the PLC thread
};

// Puts the calling thread below the PLC thread (ThreadRank::kBelowPlc), for threads that a
// library starts (civetweb's). The PLC thread is started from the main thread and keeps its
// scheduling (or gets SCHED_FIFO / TIME_CRITICAL with --realtime); a thread ranked below it:
// - Linux: SCHED_BATCH, which never preempts a thread that wakes, at a nice value 10 above the
//   main thread's (Linux keeps one per thread): a tenth of the PLC thread's share when both run;
// - Windows: THREAD_PRIORITY_BELOW_NORMAL with priority boosts off, so that the boost a finished
//   wait gives never lifts it to the PLC thread's level (NORMAL, or TIME_CRITICAL in
//   HIGH_PRIORITY_CLASS with --realtime).
// Only lowers: a refusal leaves the thread as it was, and a second call changes nothing.
void rank_current_thread_below_plc();

// A thread whose join is bounded: join_for gives up after the limit and leaves the thread running.
class HostThread {
 public:
  using Routine = void (*)(void* arg);
  HostThread() = default;
  ~HostThread();
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  bool start(Routine routine, void* arg, ThreadRank rank = ThreadRank::kDefault);
  // True when the thread ended within limit_ms (or was never started).
  bool join_for(uint32_t limit_ms);
  bool running() const { return started_ && !joined_; }

 private:
  struct Start {
    std::atomic<bool> done{false};  // set by the thread as its last act
  };
  Start* start_ = nullptr;
  void* handle_ = nullptr;  // HANDLE or a heap pthread_t
  bool started_ = false;
  bool joined_ = false;
};

class HostMutex {
 public:
  HostMutex();
  ~HostMutex();
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;
  void lock();
  void unlock();

 private:
  alignas(16) unsigned char storage_[64];
};

// An auto-reset signal between two threads: set() lets one wait through, the one under way or the
// next (a set while nobody waits is kept, once). For hand-overs that would otherwise poll.
class HostSignal {
 public:
  HostSignal();
  ~HostSignal();
  HostSignal(const HostSignal&) = delete;
  HostSignal& operator=(const HostSignal&) = delete;
  void set();
  // True when the signal came within limit_ms (and is taken); false at the time-out.
  bool wait_for(uint32_t limit_ms);

 private:
  struct State;
  State* state_;
};

class HostLock {
 public:
  explicit HostLock(HostMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~HostLock() { mutex_.unlock(); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  HostMutex& mutex_;
};

void sleep_ms(uint32_t ms);

// Windows: the process into HIGH_PRIORITY_CLASS, where the PLC thread's
// THREAD_PRIORITY_TIME_CRITICAL is the top of the dynamic range (REALTIME_PRIORITY_CLASS would put
// it above the system's own input and disk threads). Elsewhere nothing: SCHED_FIFO is per thread.
void raise_process_priority_class();

// Milliseconds since the Unix epoch.
int64_t wall_clock_ms();

// Local wall-clock time of a moment in ms since the epoch, as HH:MM:SS.mmm.
std::string format_local_time(int64_t epoch_ms);

// Ctrl-C (SIGINT, or the console control event on Windows) sets the flag instead of ending the
// process; a second Ctrl-C ends the process at once.
void install_interrupt_handler(std::atomic<bool>* interrupted);

// Library loading, by path.
void* open_library(const std::string& path, std::string* error);
void* library_symbol(void* library, const char* name);
void close_library(void* library);

// fd 1 redirected to a temporary file while a capture is active, so that what a library prints on
// standard output can be quoted back. end() restores fd 1 and returns the captured text.
class StdoutCapture {
 public:
  bool begin();
  std::string end();

 private:
  int saved_fd_ = -1;
  std::string path_;
};

}  // namespace plchost
