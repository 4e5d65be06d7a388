/*
 * Wraps the operating system services plchost needs, with a Windows and a POSIX body for most of
 * them: threads, locks, signals, clocks, interrupts, shared libraries and the capture of stdout.
 * HostThread::start passes a heap record to the new thread, which takes its rank, runs the routine
 * and sets a done mark that join_for waits on under POSIX. HostSignal remembers one set until a
 * wait consumes it. StdoutCapture works as a pair: begin redirects descriptor 1 to a temporary
 * file, and end restores it and returns the text.
 */
#include "host/plchost/host_os.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "host/plchost/terminal.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace plchost {

namespace {
// Lives on the heap because start may return before the new thread reads it. The new thread
// deletes it, or start does when no thread was created. done points into the HostThread's Start
// object, which must therefore outlive the thread.
struct StartRecord {
  HostThread::Routine routine;
  void* arg;
  std::atomic<bool>* done;
  ThreadRank rank;
};

// The rank is set first so that the whole routine runs under it. The release store pairs with the
// acquire load in join_for, making the routine's writes visible to the joiner. After that store
// only the record is touched, which this thread owns.
void run_start_record(StartRecord* record) {
  if (record->rank == ThreadRank::kBelowPlc) rank_current_thread_below_plc();
  record->routine(record->arg);
  record->done->store(true, std::memory_order_release);
  delete record;
}

#if defined(_WIN32)
DWORD WINAPI win32_entry(void* arg) {
  run_start_record(static_cast<StartRecord*>(arg));
  return 0;
}
#else
void* posix_entry(void* arg) {
  run_start_record(static_cast<StartRecord*>(arg));
  return nullptr;
}
#endif
}  // namespace

HostThread::~HostThread() {
  // A thread that did not end in time is left running (the process is about to end); its start
  // record is then deliberately not freed.
  if (joined_ || !started_) delete start_;
}

#if defined(_WIN32)
void rank_current_thread_below_plc() {
  HANDLE self = GetCurrentThread();
  // Only ever lowers: a thread already at or under this priority keeps it. Boosts are turned off
  // because Windows may otherwise raise a thread for a while after a wait ends.
  if (GetThreadPriority(self) > THREAD_PRIORITY_BELOW_NORMAL) {
    SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
  }
  SetThreadPriorityBoost(self, TRUE);  // TRUE: no dynamic boosts
}
#else
void rank_current_thread_below_plc() {
  constexpr int kNiceAbovePlc = 10;
  constexpr int kLowestNice = 19;
#if defined(__linux__)
  // SCHED_BATCH keeps the nice value; its only priority is 0. A thread under SCHED_FIFO or
  // SCHED_IDLE is left as it is.
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER) {
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  }
  // The nice value of the thread whose id is the process id: the main thread's.
  errno = 0;
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells an error from a
  // result.
  int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (main_nice == -1 && errno != 0) main_nice = 0;
  // Linux keeps a nice value per thread, so the kernel's thread id limits the change to this
  // thread.
  auto self = static_cast<id_t>(syscall(SYS_gettid));
  // A higher nice value means less priority. Main at 0 gives 10; main at 15 would give 25 and is
  // capped at 19. A thread already at or above the target is left alone.
  int target = std::min(main_nice + kNiceAbovePlc, kLowestNice);
  errno = 0;
  int now = getpriority(PRIO_PROCESS, self);
  if (errno == 0 && now < target) setpriority(PRIO_PROCESS, self, target);
#else
  // Elsewhere the nice value is the process's: nothing that touches the PLC thread is changed.
  (void)kNiceAbovePlc;
  (void)kLowestNice;
#endif
}
#endif

// Meant for one start per object: start_ and handle_ are overwritten, and joined_ is never reset.
// When creation fails, started_ stays false and the destructor frees start_.
bool HostThread::start(Routine routine, void* arg, ThreadRank rank) {
  start_ = new Start;
  auto* record = new StartRecord{routine, arg, &start_->done, rank};
#if defined(_WIN32)
  HANDLE handle = CreateThread(nullptr, 0, win32_entry, record, 0, nullptr);
  if (!handle) {
    delete record;
    return false;
  }
  handle_ = handle;
#else
  auto* thread = new pthread_t;
  if (pthread_create(thread, nullptr, posix_entry, record) != 0) {
    delete thread;
    delete record;
    return false;
  }
  handle_ = thread;
#endif
  started_ = true;
  return true;
}

// A thread that was never started or is already joined counts as ended. After a time-out nothing
// is released, so the call can be repeated.
bool HostThread::join_for(uint32_t limit_ms) {
  if (!started_ || joined_) return true;
#if defined(_WIN32)
  HANDLE handle = static_cast<HANDLE>(handle_);
  if (WaitForSingleObject(handle, limit_ms) != WAIT_OBJECT_0) return false;
  CloseHandle(handle);
#else
  // Wait on the thread's own "done" mark in small steps, then join, which is then immediate.
  for (uint32_t waited = 0; !start_->done.load(std::memory_order_acquire); waited += 2) {
    // Time is counted in nominal 2 ms steps: a limit of 5 sleeps at 0, 2 and 4 and gives up at 6.
    // A limit of 0 only looks at the mark.
    if (waited >= limit_ms) return false;
    sleep_ms(2);
  }
  auto* thread = static_cast<pthread_t*>(handle_);
  pthread_join(*thread, nullptr);
  delete thread;
#endif
  handle_ = nullptr;
  joined_ = true;
  return true;
}

#if defined(_WIN32)
static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");
HostMutex::HostMutex() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
HostMutex::~HostMutex() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void HostMutex::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void HostMutex::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
#else
static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");
// Built in place inside storage_, so the destructor destroys the mutex but frees no memory. Unlike
// a Windows critical section, this default mutex is not recursive: a thread must not lock it again
// while holding it.
HostMutex::HostMutex() { new (storage_) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
HostMutex::~HostMutex() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void HostMutex::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void HostMutex::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
#endif

#if defined(_WIN32)
struct HostSignal::State {
  HANDLE event;
};
// The first FALSE makes the event reset itself when a wait succeeds, the second starts it unset.
// Several sets before a wait merge into one.
HostSignal::HostSignal() : state_(new State{CreateEventA(nullptr, FALSE, FALSE, nullptr)}) {}
HostSignal::~HostSignal() {
  if (state_->event) CloseHandle(state_->event);
  delete state_;
}
void HostSignal::set() {
  if (state_->event) SetEvent(state_->event);
}
bool HostSignal::wait_for(uint32_t limit_ms) {
  if (!state_->event) {  // no event to wait on: wait out the limit, as a time-out
    Sleep(limit_ms);
    return false;
  }
  return WaitForSingleObject(state_->event, limit_ms) == WAIT_OBJECT_0;
}
#else
// The flag gives the condition variable the memory of an auto-reset event: a set made before the
// wait starts is not lost.
struct HostSignal::State {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;
  bool set = false;
};
HostSignal::HostSignal() : state_(new State) {
  // Waits are measured on the monotonic clock: a wall clock set back does not stretch them.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&state_->cond, &attributes);
  pthread_condattr_destroy(&attributes);
}
HostSignal::~HostSignal() {
  pthread_cond_destroy(&state_->cond);
  pthread_mutex_destroy(&state_->mutex);
  delete state_;
}
void HostSignal::set() {
  pthread_mutex_lock(&state_->mutex);
  // Changed under the mutex, so the set cannot slip in between a waiter's test of the flag and its
  // sleep.
  state_->set = true;
  pthread_cond_signal(&state_->cond);
  pthread_mutex_unlock(&state_->mutex);
}
bool HostSignal::wait_for(uint32_t limit_ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(limit_ms / 1000);
  until.tv_nsec += static_cast<long>(limit_ms % 1000) * 1000000L;
  // Carries a full second over: 700 ms past the second plus a limit of 500 ms is 1200000000 ns,
  // which becomes one second more and 200000000 ns. pthread_cond_timedwait rejects a larger
  // nanosecond field with an error that the loop below does not stop on.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&state_->mutex);
  // A condition wait may wake without a set. The loop then waits again for the same absolute
  // deadline, so the limit does not start over.
  while (!state_->set) {
    if (pthread_cond_timedwait(&state_->cond, &state_->mutex, &until) == ETIMEDOUT) break;
  }
  // Read after the loop, so a set that arrives right at the deadline still counts. Clearing it
  // consumes the signal.
  bool came = state_->set;
  state_->set = false;
  pthread_mutex_unlock(&state_->mutex);
  return came;
}
#endif

void raise_process_priority_class() {
#if defined(_WIN32)
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
#endif
}

void sleep_ms(uint32_t ms) {
#if defined(_WIN32)
  Sleep(ms);
#else
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the remaining time in delay, and the loop
  // sleeps that rest.
  while (nanosleep(&delay, &delay) != 0) {
  }
#endif
}

int64_t wall_clock_ms() {
#if defined(_WIN32)
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The two halves form one count of 100 ns units, so dividing by 10000 gives milliseconds.
  uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;  // 1601 -> 1970
#else
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

// Gives the time of day without a date, and expects a time from 1970 on. The last three digits of
// epoch_ms become the fraction: 61234 ends in 01.234 seconds. If the conversion fails, the zeroed
// fields print as 00:00:00.
std::string format_local_time(int64_t epoch_ms) {
  time_t seconds = static_cast<time_t>(epoch_ms / 1000);
  tm local{};
#if defined(_WIN32)
  const tm* converted = localtime(&seconds);  // msvcrt keeps it per thread
  if (converted) local = *converted;
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(epoch_ms % 1000));
  return text;
}

namespace {
std::atomic<bool>* interrupt_flag = nullptr;

#if defined(_WIN32)
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // exchange returns the earlier value, so the first event is handled here and a later one, while
  // the flag is still set, goes on to the default handler, which ends the process.
  if (interrupt_flag->exchange(true)) return FALSE;  // second time: let the process end
  return TRUE;
}
#else
// Serves SIGTERM too. The first signal only sets the flag, leaving the program to stop in order. A
// second one restores the default action and raises SIGINT, so the process ends by SIGINT even if
// SIGTERM came.
void on_sigint(int) {
  if (interrupt_flag->exchange(true)) {
    restore_terminal_now();  // the process ends at once: give the terminal back as it was
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
}
#endif
}  // namespace

void install_interrupt_handler(std::atomic<bool>* interrupted) {
  // Stored before the handlers are installed, because they use the pointer without a null test.
  // The flag must live as long as they can run.
  interrupt_flag = interrupted;
#if defined(_WIN32)
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // SA_RESTART is not set, so a blocking call such as read can return with EINTR when the signal
  // arrives.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

void* open_library(const std::string& path, std::string* error) {
#if defined(_WIN32)
  // No error dialog boxes for a file that cannot be loaded.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(path.c_str());
  // Read before SetErrorMode is called again, since a further system call may replace the code.
  DWORD code = GetLastError();
  SetErrorMode(previous);
  if (!module) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    // System messages end in a line break, which would split the one-line error.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    *error = "LoadLibrary error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
  }
  return reinterpret_cast<void*>(module);
#else
  // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL keeps
  // the library's names from resolving symbols of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) *error = dlerror();
  return handle;
#endif
}

void* library_symbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void close_library(void* library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

bool StdoutCapture::begin() {
  // Text already buffered belongs to the real stdout; unflushed, it would end up in the capture.
  fflush(stdout);
#if defined(_WIN32)
  char dir[MAX_PATH];
  char file[MAX_PATH];
  // GetTempFileNameA creates the file itself when its number argument is 0, so the open below
  // needs no create flag.
  if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "plc", 0, file)) return false;
  path_ = file;
  int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
  if (fd < 0) return false;
  saved_fd_ = _dup(1);
  _dup2(fd, 1);
  _close(fd);
#else
  char file[] = "/tmp/plchost-stdout-XXXXXX";
  int fd = mkstemp(file);
  if (fd < 0) return false;
  path_ = file;
  saved_fd_ = dup(1);
  // Redirecting the descriptor, not the stream, also catches output from loaded libraries, and
  // that of other threads. Descriptor 1 keeps the file open after fd is closed.
  dup2(fd, 1);
  close(fd);
#endif
  return saved_fd_ >= 0;
}

std::string StdoutCapture::end() {
  if (saved_fd_ < 0) return "";
  // Must come before the descriptor is restored, or the buffered end of the captured text would go
  // to the real stdout.
  fflush(stdout);
#if defined(_WIN32)
  _dup2(saved_fd_, 1);
  _close(saved_fd_);
#else
  dup2(saved_fd_, 1);
  close(saved_fd_);
#endif
  // Marks the capture as over: another end without a new begin returns an empty string.
  saved_fd_ = -1;
  std::string text;
  if (FILE* file = fopen(path_.c_str(), "rb")) {
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    fclose(file);
  }
  // Removed only after fclose, as Windows does not delete a file that is open this way.
  remove(path_.c_str());
  return text;
}

}  // namespace plchost
