// A trace output file written as the blocks arrive: created before the run, each piece written
// and flushed at once, a failed write remembered and reported when the file is closed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/plchost/output/sink.h"

namespace plchost {

class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Creates (truncates) the file; false with "cannot write PATH".
  bool create(const std::string& path, std::string* error);
  // Writes and flushes; a failure is kept for close. Nothing when the file is not open.
  void put(const std::string& text);
  // False with "writing PATH failed" when a write or the close failed; true when never opened.
  bool close(std::string* error);
  bool is_open() const { return file_ != nullptr; }
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

// What the file sinks share: the columns shown at the start are the file's; a column a command adds
// later is left out of it, and a note says so.
class FileSink : public TraceSink {
 public:
  void columns(const TraceColumns& columns) override;

 protected:
  FileSink(std::string path, std::vector<Variable> columns)
      : path_(std::move(path)), start_columns_(std::move(columns)) {}
  // The row of the shown columns (the file's first, then any added later).
  TraceRow shown_row(const TraceRow& row) const { return columns_.shown_row(row); }

  std::string path_;
  std::vector<Variable> start_columns_;
  SessionControl* control_ = nullptr;  // set by open

 private:
  TraceColumns columns_;
};

}  // namespace plchost
