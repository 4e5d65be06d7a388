// The file work of one save, on the saver thread. The image goes to a temporary file in the same
// directory, written in one write and synced; then the main file becomes the backup and the
// temporary file the main file, each with one replacing move, and the directory is synced. At every
// instant a complete save is at the main or the backup name, whatever part of this reached the
// disk.
//
// A file that exists but could not be opened or moved is never deleted and never pushed out of
// both names: a save that would have to do that fails instead, leaves every file as it is and is
// retried at the next due second. A backup that cannot be replaced does not stop the save: the main
// file is replaced on its own, which keeps the latest save at the name a reader takes first.
#include <cstring>

#include "platform/os.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

namespace orl {
const char* const kRetainTemporary = "retain_buffer_file.tmp";
}  // namespace orl

namespace {
using orl::RetainFile;
using orl::RetainStep;
orl::RetainFileStatus& status = orl::retain_file_status;

// Writes the header that did not fit before the data: sizes, then the identity bytes.
int write_separate_header(os_file_t* file) {
  uint8_t head[8];
  orl::put_le32(head, retain_info.retain_size);
  orl::put_le32(head + 4, retain_info.hash_size);
  int error = os_file_write(file, head, sizeof head);
  if (error == 0) error = os_file_write(file, retain_info.hash, retain_info.hash_size);
  return error;
}

bool write_temporary(const orl::RetainImage& image) {
  os_file_t file;
  int error = os_file_create(&file, orl::kRetainTemporary);
  if (error != 0) {
    orl::report_retain_failure(RetainStep::kCreate, orl::kRetainTemporary, error);
    return false;
  }
  RetainStep step = RetainStep::kWrite;
  if (image.header_separate) error = write_separate_header(&file);
  if (error == 0) error = os_file_write(&file, image.bytes, image.size);
  if (error == 0) {
    step = RetainStep::kSync;
    error = os_file_sync(&file);
  }
  int close_error = os_file_close(&file);
  if (error == 0 && close_error != 0) {
    step = RetainStep::kClose;
    error = close_error;
  }
  if (error != 0) orl::report_retain_failure(step, orl::kRetainTemporary, error);
  return error == 0;
}

// Looks at both names again before a save, so that a save follows what is there now: something
// that is not a regular file (a directory, a FIFO, a link to a directory) at the main name is
// never replaced (false: the save waits until it is gone); a name found empty holds nothing to
// keep; a regular file that appeared where nothing was is treated as invalid.
RetainFile looked_again(const char* name, RetainFile known) {
  int kind = OS_FILE_MISSING;
  if (os_file_kind(name, &kind) != 0) return known;  // the moves will report what is wrong
  if (kind == OS_FILE_MISSING) return RetainFile::kAbsent;
  if (kind == OS_FILE_OTHER) return RetainFile::kOther;
  return known == RetainFile::kAbsent || known == RetainFile::kOther ? RetainFile::kInvalid : known;
}

bool look_at_both_names() {
  status.main = looked_again(rb_file, status.main);
  status.backup = looked_again(rb_file_bckp, status.backup);
  if (status.backup != RetainFile::kUnreadable) status.backup_kept = false;
  if (status.main == RetainFile::kOther) {
    orl::report_retain_failure(RetainStep::kNotRegular, rb_file, 0);
    return false;
  }
  return true;
}

// Whether the main file moves to the backup name before the new one takes its place: a complete
// save, or a file that could not be read, is kept as the backup; an invalid file, or one of another
// identity, only when the backup is not a complete save itself. Never onto a backup this run must
// keep, nor onto something at the backup name that is not a regular file.
bool main_moves_to_backup() {
  if (status.backup_kept || status.backup == RetainFile::kOther) return false;
  switch (status.main) {
    case RetainFile::kValid:
    case RetainFile::kUnreadable:
      return true;
    case RetainFile::kInvalid:
    case RetainFile::kForeign:
      return status.backup != RetainFile::kValid;
    default:
      return false;
  }
}

// Moves a file of another identity to its own name and makes that move durable before the name
// it left is reused. False when the save must stop here: such a file is never replaced.
bool keep_foreign(const char* name, RetainFile& state, const char* kept_name) {
  int error = os_file_replace(name, kept_name);
  if (error != 0 && !os_file_missing_error(error)) {
    orl::report_retain_failure(RetainStep::kKeepForeign, name, error, kept_name);
    return false;
  }
  if (error == 0) orl::report_retain_kept(name, kept_name);
  state = RetainFile::kAbsent;
  error = os_file_sync_directory();
  if (error != 0) {
    orl::report_retain_failure(RetainStep::kSyncDirectory, ".", error);
    return false;
  }
  return true;
}

// A file of another identity leaves a name before this save puts another file there: the backup
// when the main file is about to move onto it, the main file when it stays where the new image
// goes.
bool keep_foreign_files() {
  bool main_moves = main_moves_to_backup();
  if (main_moves && status.backup == RetainFile::kForeign &&
      !keep_foreign(rb_file_bckp, status.backup, status.backup_kept_name)) {
    return false;
  }
  if (!main_moves && status.main == RetainFile::kForeign &&
      !keep_foreign(rb_file, status.main, status.main_kept_name)) {
    return false;
  }
  return true;
}

// When the main file cannot move to the backup name: a file this run could not read must not be
// replaced (false: the save waits); a complete save is replaced on its own and that is reported.
bool main_stays() {
  if (status.main == RetainFile::kUnreadable) {
    orl::report_retain_failure(RetainStep::kMoveKept, rb_file, 0, rb_file_bckp);
    return false;
  }
  if (status.main == RetainFile::kValid && status.backup == RetainFile::kOther) {
    orl::report_retain_failure(RetainStep::kBackUp, rb_file, 0, rb_file_bckp);
  }
  return true;
}

// False when the save must stop here.
bool back_up_main() {
  if (!main_moves_to_backup()) return main_stays();
  int error = os_file_replace(rb_file, rb_file_bckp);
  if (error == 0) {
    if (status.main == RetainFile::kForeign) {
      memcpy(status.backup_kept_name, status.main_kept_name, sizeof status.backup_kept_name);
    }
    status.backup = status.main;
    status.backup_kept = status.main == RetainFile::kUnreadable;
    status.main = RetainFile::kAbsent;
    orl::report_retain_backup_done();
    // A file kept for what it may hold must be at the backup name on the disk before the main name
    // takes the new image; otherwise only the second move might survive a power cut.
    if (status.backup_kept) {
      error = os_file_sync_directory();
      if (error != 0) {
        orl::report_retain_failure(RetainStep::kSyncDirectory, ".", error);
        return false;
      }
    }
    return true;
  }
  if (os_file_missing_error(error)) {  // the main file is gone: nothing to keep
    status.main = RetainFile::kAbsent;
    return true;
  }
  if (status.main == RetainFile::kUnreadable || status.main == RetainFile::kForeign) {
    // Replacing it would lose what it holds: this save cannot go on.
    orl::report_retain_failure(RetainStep::kMoveKept, rb_file, error, rb_file_bckp);
    return false;
  }
  orl::report_retain_failure(RetainStep::kBackUp, rb_file, error, rb_file_bckp);
  return true;  // the main file is replaced on its own; the backup stays as it is
}

// The steps of one save; true when it completed.
bool save_image(const orl::RetainImage& image) {
  using orl::report_retain_failure;
  if (!image.pieces_sound) {
    // Pieces out of order, twice or with a gap make no complete save: nothing is written.
    report_retain_failure(RetainStep::kPieces, rb_file, 0);
    return false;
  }
  if (!look_at_both_names()) return false;
  if (status.main == RetainFile::kUnreadable && status.backup_kept) {
    report_retain_failure(RetainStep::kKept, rb_file, 0);
    return false;
  }
  if (!write_temporary(image) || !keep_foreign_files() || !back_up_main()) return false;
  int error = os_file_replace(orl::kRetainTemporary, rb_file);
  if (error != 0) {
    report_retain_failure(RetainStep::kMove, orl::kRetainTemporary, error, rb_file);
    return false;
  }
  status.main = RetainFile::kValid;
  error = os_file_sync_directory();
  if (error != 0) {
    // At the main name, but not yet sure to stay there: reported, and counted, as a failure.
    report_retain_failure(RetainStep::kSyncDirectory, ".", error);
    return false;
  }
  orl::report_retain_save_done();
  return true;
}
}  // namespace

namespace orl {
void write_retain_image(const RetainImage& image) { count_retain_save(save_image(image)); }
}  // namespace orl
