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

// Whether the main file moves to the backup name before the new one takes its place: a complete
// save, or a file that could not be read, is kept as the backup; an invalid file only when the
// backup is not a complete save itself (the first save after files of another identity keeps
// them). Never onto a backup this run must keep.
bool main_moves_to_backup() {
  if (status.backup_kept) return false;
  switch (status.main) {
    case RetainFile::kValid:
    case RetainFile::kUnreadable:
      return true;
    case RetainFile::kInvalid:
      return status.backup != RetainFile::kValid;
    default:
      return false;
  }
}

// False when the save must stop here.
bool back_up_main() {
  if (!main_moves_to_backup()) return true;
  int error = os_file_replace(rb_file, rb_file_bckp);
  if (error == 0) {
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
  if (status.main == RetainFile::kUnreadable) {
    // Replacing it would lose what it may hold: this save cannot go on.
    orl::report_retain_failure(RetainStep::kMoveKept, rb_file, error);
    return false;
  }
  orl::report_retain_failure(RetainStep::kBackUp, rb_file_bckp, error);
  return true;  // the main file is replaced on its own; the backup stays as it is
}
}  // namespace

namespace orl {
void write_retain_image(const RetainImage& image) {
  if (!image.pieces_sound) {
    // Pieces out of order, twice or with a gap make no complete save: nothing is written.
    report_retain_failure(RetainStep::kPieces, rb_file, 0);
    return;
  }
  if (status.main == RetainFile::kUnreadable && status.backup_kept) {
    report_retain_failure(RetainStep::kKept, rb_file, 0);
    return;
  }
  if (!write_temporary(image)) return;
  if (!back_up_main()) return;
  int error = os_file_replace(kRetainTemporary, rb_file);
  if (error != 0) {
    report_retain_failure(RetainStep::kMove, rb_file, error);
    return;
  }
  status.main = RetainFile::kValid;
  error = os_file_sync_directory();
  if (error != 0) {
    report_retain_failure(RetainStep::kSyncDirectory, ".", error);
    return;
  }
  report_retain_save_done();
}
}  // namespace orl
