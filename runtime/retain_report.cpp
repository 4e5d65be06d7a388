// Reports of the retain store. A failing save is reported once per streak, at log level 0 and on
// standard error, naming the file and the system's error; a streak ends with the next complete save
// (or, for the backup, the next successful move to the backup name), and a failure with another
// step, file or error is a new streak. The start-up check leaves one log line that names the file
// it restored and why it passed over the others.
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "runtime/log_buffers.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

namespace {
using orl::RetainCheck;
using orl::RetainStep;

// One run of equal failures. The names are kept as pointers, not copies, so a caller must pass
// strings that outlive the streak. Equal text at another address counts as another file.
struct Streak {
  bool open;
  RetainStep step;
  const char* file;
  const char* to;
  int error;
};
Streak save_streak;
// The backup needs its own streak because a save goes on after a failed backup. With one shared
// streak, each completed save would end it and the same backup failure would be reported again at
// every save.
Streak backup_streak;

const char* action_of(RetainStep step) {
  switch (step) {
    case RetainStep::kCreate:
      return "Failed to create retain file";
    case RetainStep::kWrite:
      return "Failed to write retain file";
    case RetainStep::kSync:
      return "Failed to sync retain file";
    case RetainStep::kClose:
      return "Failed to close retain file";
    case RetainStep::kMove:
      return "Failed to replace retain file";
    case RetainStep::kMoveKept:
      return "Failed to move unread retain file";
    case RetainStep::kKeepForeign:
      return "Failed to keep retain file of another identity";
    case RetainStep::kNotRegular:
      return "Failed to replace retain file";
    case RetainStep::kBackUp:
      return "Failed to back up retain file";
    case RetainStep::kSyncDirectory:
      return "Failed to sync retain directory";
    case RetainStep::kKept:
      return "Retain save skipped";
    case RetainStep::kPieces:
      return "Retain save dropped";
    case RetainStep::kSaverThread:
      return "Failed to start retain saver thread";
  }
  // Reached only by a value outside the enumeration, as the switch returns for each named step.
  return "Retain save failed";
}

// What follows the file name when there is no system error.
const char* remark_of(RetainStep step) {
  switch (step) {
    case RetainStep::kKept:
      return "both files could not be read at start and are kept";
    case RetainStep::kPieces:
      return "pieces do not cover the data area in order";
    case RetainStep::kNotRegular:
      return "not a regular file, kept";
    // With no system error, both steps come from main_stays. An unread main file facing a kept
    // backup was already turned away in save_image with kKept, so what blocks the move here is a
    // backup name that is not a regular file.
    case RetainStep::kMoveKept:
    case RetainStep::kBackUp:
      return "not a regular file at the backup name";
    default:
      return "";
  }
}

// The length must be that of the text as stored, without its zero.
void emit(char* text, size_t length) {
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  LogMessage(0, text, static_cast<uint32_t>(length + 1));  // with its terminating zero
}

// Adds one clause behind the text already in the buffer, cut off if it does not fit. Outcomes that
// give no reason, such as kAccepted, leave the text as it is.
void append_reason(char* out, size_t size, const char* file, const orl::RetainCheckResult& check) {
  size_t used = strlen(out);
  if (used >= size) return;
  char error_text[96];
  switch (check.outcome) {
    case RetainCheck::kMissing:
      snprintf(out + used, size - used, "; %s missing", file);
      break;
    case RetainCheck::kNotRegular:
      snprintf(out + used, size - used, "; %s not a regular file", file);
      break;
    case RetainCheck::kUnopenable:
      os_error_text(check.error, error_text, sizeof error_text);
      // Platform results are negated system codes, so a result of -13 is shown as error 13.
      snprintf(out + used, size - used, "; %s cannot be opened: %s (error %d), kept", file,
               error_text, -check.error);
      break;
    case RetainCheck::kUnreadable:
      snprintf(out + used, size - used, "; %s cannot be read, kept", file);
      break;
    case RetainCheck::kCrcFails:
      snprintf(out + used, size - used, "; %s fails the CRC test", file);
      break;
    case RetainCheck::kForeign:
      snprintf(out + used, size - used, "; %s has another identity", file);
      break;
    case RetainCheck::kWrongLength:
      snprintf(out + used, size - used, "; %s is not as long as its header says", file);
      break;
    case RetainCheck::kNoIdentity:
      snprintf(out + used, size - used, "; %s not checked: no identity", file);
      break;
    default:
      break;
  }
}
}  // namespace

namespace orl {
void report_retain_failure(RetainStep step, const char* file, int error, const char* to) {
  Streak& streak = step == RetainStep::kBackUp ? backup_streak : save_streak;
  // Only the latest failure is remembered: two that alternate are each reported every time.
  if (streak.open && streak.step == step && streak.file == file && streak.to == to &&
      streak.error == error) {
    return;
  }
  // Must be stored before file is pointed at the local array below. That address dies with this
  // call, and a repeated failure would no longer match it.
  streak = {true, step, file, to, error};
  // A move names both sides: "from -> to".
  char files[2 * kKeptNameSize + 8];
  snprintf(files, sizeof files, "%s%s%s", file, to != nullptr ? " -> " : "",
           to != nullptr ? to : "");
  file = files;
  char text[400];
  int length;
  if (step == RetainStep::kSaverThread) {
    char error_text[128];
    os_error_text(error, error_text, sizeof error_text);
    length = snprintf(text, sizeof text, "%s : %s (error %d); saves wait for the stop",
                      action_of(step), error_text, -error);
  } else if (error != 0) {
    char error_text[128];
    os_error_text(error, error_text, sizeof error_text);
    length = snprintf(text, sizeof text, "%s : %s : %s (error %d)", action_of(step), file,
                      error_text, -error);
  } else {
    length = snprintf(text, sizeof text, "%s : %s : %s", action_of(step), file, remark_of(step));
  }
  if (length < 0) return;
  // snprintf returns the length it wanted, not what it stored. If 450 characters were wanted, the
  // buffer holds 399, so the stored text is measured again.
  emit(text, strlen(text));
}

// Needs no streak: keep_foreign calls it once per successful move and then marks the name as
// absent.
void report_retain_kept(const char* file, const char* kept_as) {
  char text[2 * kKeptNameSize + 64];
  snprintf(text, sizeof text, "Retain file %s has another identity: kept as %s", file, kept_as);
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  LogMessage(1, text, static_cast<uint32_t>(strlen(text) + 1));
}

// Clearing the flag is enough, since the other fields are compared only while it is set. The same
// failure is then reported afresh.
void report_retain_save_done() { save_streak.open = false; }
void report_retain_backup_done() { backup_streak.open = false; }

// The main file is judged first, and when it was accepted nothing is said about the backup. Level
// 2 marks that plain case, level 1 a fallback to the backup or no valid file.
void report_retain_start() {
  const RetainFileStatus& status = retain_file_status;
  char text[320];
  uint8_t level = 1;
  if (status.main_check.outcome == RetainCheck::kAccepted) {
    snprintf(text, sizeof text, "Retain restored from %s", rb_file);
    level = 2;
  } else if (status.backup_check.outcome == RetainCheck::kAccepted) {
    snprintf(text, sizeof text, "Retain restored from %s", rb_file_bckp);
    // If the main file failed its CRC, the line names the backup as restored, followed by "; ",
    // the main name and "fails the CRC test".
    append_reason(text, sizeof text, rb_file, status.main_check);
  } else {
    snprintf(text, sizeof text, "No valid retain file");
    append_reason(text, sizeof text, rb_file, status.main_check);
    append_reason(text, sizeof text, rb_file_bckp, status.backup_check);
  }
  LogMessage(level, text, static_cast<uint32_t>(strlen(text) + 1));
}
}  // namespace orl
