// Internals of the retain store shared by its parts: what the store knows about its files, the
// image of a save and its hand-over from the cycle to the saver thread, the file work of a save and
// its reports.
#pragma once

#include <atomic>
#include <cstdint>

namespace orl {
// What a name held when the store last looked or wrote.
enum class RetainFile : uint8_t {
  kAbsent,      // nothing there
  kInvalid,     // a regular file that fails the check
  kForeign,     // a complete save of another identity: kept under a name of its own, never lost
  kOther,       // not a regular file (a directory, say): never moved, replaced or removed
  kValid,       // a complete save: accepted by the start-up check or written by this run
  kUnreadable,  // exists but could not be opened or read: may hold the latest save, so it is kept
};

// Why the start-up check took or passed over one name (for the start's log line).
enum class RetainCheck : uint8_t {
  kNotLooked,
  kAccepted,
  kMissing,
  kNotRegular,
  kUnopenable,  // with the platform's result (the negated system error code)
  kUnreadable,  // a read failed before the end (with no code)
  kCrcFails,
  kForeign,      // a complete save of another identity
  kWrongLength,  // passes the CRC, but its length is not what its header gives
  kNoIdentity,
};

struct RetainCheckResult {
  RetainCheck outcome;
  int error;
};

// Where a file of another identity is kept: "retain_buffer_file.id-<its identity in hexadecimal>",
// with ".bak" behind for the backup (long identities: their first 32 bytes and the CRC-32 of all).
constexpr uint32_t kKeptNameSize = 128;

struct RetainFileStatus {
  bool identity_ready;  // the hash bytes exist (their allocation did not fail)
  RetainFile main;
  RetainFile backup;
  // The backup holds a file that this run could not read (found so at start, or the unreadable
  // main file moved there): no save of this run replaces it.
  bool backup_kept;
  RetainCheckResult main_check;
  RetainCheckResult backup_check;
  char main_kept_name[kKeptNameSize];  // for a main file of another identity
  char backup_kept_name[kKeptNameSize];
};
extern RetainFileStatus retain_file_status;

extern const char* const kRetainTemporary;  // where a save writes its image before the move

// The static buffer of a save's image, per application (runtime/debugger/retain_walk.cpp): the data
// area lies at `data`, the header right before it (when it fits into the room there) and the CRC
// right behind the data.
struct RetainImageArea {
  uint8_t* data;
  uint32_t header_room;
  uint32_t data_capacity;
};
RetainImageArea retain_image_area();

// One image handed to the saver: the bytes of the file from its first to its last, except for a
// header that did not fit into the room before the data (then header_separate is set and the saver
// writes the header from retain_info first).
struct RetainImage {
  const uint8_t* bytes;
  uint32_t size;
  bool header_separate;
  bool pieces_sound;  // the pieces covered the data area from 0, in order, without gap or overlap
};

// Hand-over of the image buffer between the cycle and the saver: the cycle claims it (free to
// filling) with one compare-exchange and never waits; the saver gives it back after the save.
bool claim_retain_image();  // false while the saver still has the previous image
bool retain_image_filling();
void hand_retain_image(const RetainImage& image);  // wakes the saver; never blocks
void note_final_snapshot_missed();                 // the last cycle found the saver still busy
bool retain_save_pending();  // an image is handed and its save not yet finished

// The saver thread, from startPLC to stopPLC (runtime/retain_saver.cpp). The stop joins it after
// the PLC thread has ended and makes the last save itself when the last cycle could not hand one.
void retain_saver_start();
void retain_saver_stop();

// The file work of one save, on the saver thread (runtime/retain_writer.cpp).
void write_retain_image(const RetainImage& image);

// The counts GetRetainStatus gives (runtime/retain_status.cpp): reset by the start of a run once
// the retain size is known, one more for each save that the saver finished or gave up.
void reset_retain_save_counts();
void count_retain_save(bool completed);

// Reports (runtime/retain_report.cpp): a failure once per streak, at log level 0 and on standard
// error; the start's log line.
enum class RetainStep : uint8_t {
  kCreate,
  kWrite,
  kSync,
  kClose,
  kMove,         // the new image onto the main name
  kMoveKept,     // an unread main file out of the way: the save waits
  kKeepForeign,  // a file of another identity to its own name: the save waits
  kNotRegular,   // not a regular file at the main name: never replaced, the save waits
  kBackUp,       // the main file onto the backup name: the save goes on without it
  kSyncDirectory,
  kKept,
  kPieces,
  kSaverThread,
};
// A platform result; `to` names the destination of a move (null for other steps).
void report_retain_failure(RetainStep step, const char* file, int error, const char* to = nullptr);
void report_retain_kept(const char* file, const char* kept_as);  // a foreign file moved aside
void report_retain_save_done();    // a save completed: the failure streak of saves ends
void report_retain_backup_done();  // the backup was updated: that streak ends
void report_retain_start();        // after the start-up check
}  // namespace orl
