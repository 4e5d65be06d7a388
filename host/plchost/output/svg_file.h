// A timing diagram of the trace as SVG: one lane per BOOL, the level over the cycle ticks (high =
// TRUE), and one analog lane per numeric variable, scaled from the smallest to the largest value
// drawn; stretches under force shaded, a tick axis, a legend, and a title that counts the blocks
// drawn. STRINGs are not drawn; a diagram with nothing to draw says so.
//
// Geometry, also stated on the root element for tools that read the diagram back: the state
// shown by the block of tick t spans x = data-left + (t - data-first-tick) * data-tick-width up to
// the next tick; in a lane, TRUE is drawn at data-high-y and FALSE at data-low-y of its <g>; in an
// analog lane (<g class="analog">) data-max at data-high-y and data-min at data-low-y.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/plchost/output/sink.h"
#include "host/plchost/output/trace_file.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

std::string render_timing_svg(const std::string& title, const std::vector<Variable>& columns,
                              const std::vector<TraceRow>& rows);

// The diagram is the one output kept in memory: the file is created at open and written at close,
// from the newest kRowsKept blocks of the columns shown at the start.
class SvgSink : public FileSink {
 public:
  static constexpr size_t kRowsKept = 20000;
  SvgSink(std::string path, std::vector<Variable> columns, std::string title)
      : FileSink(std::move(path), std::move(columns)), title_(std::move(title)) {}
  ~SvgSink() override;
  bool open(SessionControl* control, std::string* error) override;
  void write(const TraceRow& row) override;
  bool close(std::string* summary, std::string* error) override;

 private:
  std::string title_;
  FILE* file_ = nullptr;
  std::deque<TraceRow> rows_;
  uint64_t rows_dropped_ = 0;
};

}  // namespace plchost
