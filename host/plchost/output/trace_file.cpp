/*
 * Holds the file handling shared by outputs written during the run: put records a failure instead
 * of returning it, and close reports it.
 */
#include "host/plchost/output/trace_file.h"

namespace plchost {

TraceFile::~TraceFile() {
  if (file_) fclose(file_);
}

bool TraceFile::create(const std::string& path, std::string* error) {
  file_ = fopen(path.c_str(), "wb");
  path_ = path;
  failed_ = false;
  if (!file_) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

void TraceFile::put(const std::string& text) {
  if (!file_) return;
  // The flush brings a full disk to light at this piece; the flag stays set through later
  // successful writes.
  if (fwrite(text.data(), 1, text.size(), file_) != text.size() || fflush(file_) != 0) {
    failed_ = true;
  }
}

bool TraceFile::close(std::string* error) {
  if (!file_) return true;
  bool closed = fclose(file_) == 0;
  file_ = nullptr;
  if (failed_ || !closed) {
    *error = "writing " + path_ + " failed";
    return false;
  }
  return true;
}

void FileSink::columns(const TraceColumns& columns) {
  size_t before = columns_.shown_variables().size();
  // The first layout finds columns_ empty and gives no note. Later ones are compared by shown
  // columns, so a sink's own column stays unmentioned.
  if (!columns_.variables.empty() && columns.shown_variables().size() > before && control_) {
    control_->note(file_keeps_columns_note(path_, columns, before));
  }
  columns_ = columns;
}

}  // namespace plchost
