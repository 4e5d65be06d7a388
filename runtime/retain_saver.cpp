// The hand-over of a save's image from the cycle to the saver thread, and the saver thread itself.
//
// The image buffer is owned by one side at a time, told by one word: free (the cycle may claim it),
// filling (the cycle copies the retained values in) and handed (the saver writes it). The cycle
// claims it with a compare-exchange and wakes the saver with a semaphore release attempt, so it
// never waits: while the saver still writes the previous image, the cycle takes no snapshot and the
// next one comes at the next due second. The saver runs from startPLC to stopPLC; the stop joins it
// after the PLC thread has ended, so the last save is complete and synced when stopPLC returns.
#include "platform/os.h"
#include "runtime/debugger/retain_walk.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

namespace {
enum : int32_t { kImageFree = 0, kImageFilling = 1, kImageHanded = 2 };

// Where a handed image goes: to the saver thread; with no saver thread running (a host that calls
// the retain functions itself), to the file at once, on the caller; after a failed thread start, to
// the stop, which saves it on the stopping thread.
enum class Saver { kCaller, kThread, kStop };

std::atomic<int32_t> image_state{kImageFree};
orl::RetainImage handed;  // written before the hand-over, read by the saver after it
Saver saver = Saver::kCaller;
std::atomic<bool> saver_quits{false};
os_sem_t saver_wake;
os_thread_t saver_thread;
bool final_snapshot_missed = false;  // PLC thread; read by the stop after the PLC thread ended

void save_handed_image() {
  orl::write_retain_image(handed);
  image_state.store(kImageFree, std::memory_order_release);
}

uint32_t saver_main(void*) {
  for (;;) {
    int woken = os_sem_wait(&saver_wake, OS_INFINITE);
    if (image_state.load(std::memory_order_acquire) == kImageHanded) save_handed_image();
    if (woken != 0 || saver_quits.load()) return 0;
  }
}
}  // namespace

namespace orl {
bool claim_retain_image() {
  int32_t expected = kImageFree;
  if (image_state.compare_exchange_strong(expected, kImageFilling, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
    return true;
  }
  // A snapshot begun and never handed over (a host that stopped calling in the middle): only the
  // filling side ever sets this state, so it starts over.
  return expected == kImageFilling;
}

bool retain_image_filling() { return image_state.load(std::memory_order_relaxed) == kImageFilling; }

void hand_retain_image(const RetainImage& image) {
  handed = image;
  image_state.store(kImageHanded, std::memory_order_release);
  if (saver == Saver::kThread) {
    os_sem_release(&saver_wake);  // at its maximum when the saver is already due to wake
  } else if (saver == Saver::kCaller) {
    save_handed_image();
  }
}

void note_final_snapshot_missed() { final_snapshot_missed = true; }

bool retain_save_pending() { return image_state.load(std::memory_order_acquire) == kImageHanded; }

void retain_saver_start() {
  reset_retain_save_counts();
  saver = Saver::kCaller;
  final_snapshot_missed = false;
  saver_quits.store(false);
  if (retain_info.retain_size == 0 || !retain_file_status.identity_ready) return;  // never saves
  int error = os_sem_create(&saver_wake, 0, 1);
  if (error == 0) {
    error = os_thread_create(&saver_thread, saver_main, nullptr);
    if (error != 0) os_sem_close(&saver_wake);
  }
  if (error != 0) {
    report_retain_failure(RetainStep::kSaverThread, "", error);
    saver = Saver::kStop;
    return;
  }
  saver = Saver::kThread;
}

void retain_saver_stop() {
  if (saver == Saver::kThread) {
    saver_quits.store(true);
    os_sem_release(&saver_wake);
    os_thread_join(&saver_thread);
    os_thread_close(&saver_thread);
    os_sem_close(&saver_wake);
  }
  saver = Saver::kCaller;
  if (image_state.load(std::memory_order_acquire) == kImageHanded) save_handed_image();
  if (final_snapshot_missed) {
    // The last cycle found the saver busy: its values are still in the variables (the PLC thread
    // has ended), so the stop takes the snapshot and saves it here.
    final_snapshot_missed = false;
    InValidateRetainBuffer();
    retain_save_values();
    ValidateRetainBuffer();
  }
}
}  // namespace orl
