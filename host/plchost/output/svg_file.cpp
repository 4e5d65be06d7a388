/*
 * Draws a trace as an SVG timing diagram once the run is over. The sink creates the file at open,
 * collects filtered rows in a bounded queue, and at close hands them to render_timing_svg and
 * writes the returned text in one go. Rendering first lays out the lanes and finds each analog
 * range, then fixes the horizontal scale, and only then emits the axis, the lanes and the legend,
 * because the root element already states the final size.
 */
#include "host/plchost/output/svg_file.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace plchost {
namespace {

constexpr int kLeft = 160;  // room for the lane labels
constexpr int kRightMargin = 20;
constexpr int kTop = 56;  // title and tick axis
constexpr int kLaneHeight = 34;
constexpr int kHighOffset = 7;  // within a lane
constexpr int kLowOffset = 27;
constexpr int kAnalogHeight = 64;

// Escapes in a single pass, so the & of an entity just written is not escaped again. The double
// quote is covered because names also go into attribute values.
std::string xml_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string render_timing_svg(const std::string& title, const std::vector<Variable>& columns,
                              const std::vector<TraceRow>& rows) {
  // BOOLs get a lane of two levels, numeric variables an analog lane scaled from the smallest to
  // the largest value shown; STRINGs are not drawn.
  struct Lane {
    // Index into columns and into each row's values; it differs from the lane's own position once
    // a STRING has been skipped.
    size_t column;
    bool analog;
    int top;
    int height;
    double low = 0;
    double high = 0;
  };
  std::vector<Lane> lanes;
  int lanes_bottom = kTop;
  for (size_t i = 0; i < columns.size(); ++i) {
    ValueKind kind = columns[i].type->kind;
    if (kind == ValueKind::kString) continue;
    Lane lane{i, kind != ValueKind::kBool, lanes_bottom,
              kind == ValueKind::kBool ? kLaneHeight : kAnalogHeight};
    if (lane.analog) {
      bool any = false;
      for (const TraceRow& row : rows) {
        double value = 0;
        if (i >= row.values.size() || !numeric_value(*columns[i].type, row.values[i], &value)) {
          continue;
        }
        // The first usable value sets both ends. Starting from the zero defaults would stretch a
        // range of 20 to 30 down to 0.
        lane.low = any ? std::min(lane.low, value) : value;
        lane.high = any ? std::max(lane.high, value) : value;
        any = true;
      }
    }
    lanes.push_back(lane);
    lanes_bottom += lane.height;
  }
  uint32_t first = rows.empty() ? 0 : rows.front().tick;
  uint32_t last = rows.empty() ? 0 : rows.back().tick;
  // Counts ticks, not rows, so skipped ticks take up width too. Without rows it is 1.
  long span = static_cast<long>(last) - static_cast<long>(first) + 1;
  // Wide enough to read one tick at a time, narrow enough for a page for long runs.
  int tick_width = static_cast<int>(std::clamp(900L / std::max(span, 1L), 4L, 24L));
  int width = std::max(kLeft + static_cast<int>(span) * tick_width + kRightMargin, 560);
  std::string nothing;
  if (rows.empty()) {
    nothing = "nothing to draw: no trace block arrived";
  } else if (lanes.empty()) {
    nothing = "nothing to draw: no BOOL or numeric variable is traced (STRINGs are not drawn)";
  }
  // Makes room for the message under the lanes; the height and the legend position below build on
  // the moved value.
  if (!nothing.empty()) lanes_bottom += 30;
  int height = lanes_bottom + 70;
  auto x_of = [&](uint32_t tick) { return kLeft + static_cast<long>(tick - first) * tick_width; };

  // The title says what the picture holds: how many blocks, over which ticks.
  std::string counted = rows.empty() ? "no blocks"
                                     : std::to_string(rows.size()) + " blocks, ticks " +
                                           std::to_string(first) + "-" + std::to_string(last);
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"monospace\" "
      << "font-size=\"12\" data-first-tick=\"" << first << "\" data-tick-width=\"" << tick_width
      << "\" data-left=\"" << kLeft << "\" data-blocks=\"" << rows.size() << "\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg << "<text x=\"8\" y=\"18\" font-size=\"14\" font-weight=\"bold\">"
      << xml_escape(title + "  (" + counted + ")") << "</text>\n";
  if (!nothing.empty()) {
    svg << "<text class=\"nothing\" x=\"8\" y=\"" << lanes_bottom - 10 << "\">" << nothing
        << "</text>\n";
  }

  // Tick axis: a label every few ticks, so labels stay apart, and a faint line at each label.
  int label_step = (40 + tick_width - 1) / tick_width;
  for (int step : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
    if (step >= label_step) {
      label_step = step;
      break;
    }
  }
  svg << "<g class=\"axis\" fill=\"#444\">\n";
  svg << "<text x=\"8\" y=\"" << kTop - 8 << "\">cycle (tick)</text>\n";
  for (uint32_t tick = first; !rows.empty() && tick <= last; ++tick) {
    // Labels fall on multiples of the step, not on offsets from the first tick: from tick 7 with
    // step 5 the first label is 10.
    if (tick % label_step != 0) continue;
    long x = x_of(tick);
    svg << "<line x1=\"" << x << "\" y1=\"" << kTop - 4 << "\" x2=\"" << x << "\" y2=\""
        << lanes_bottom << "\" stroke=\"#ddd\"/>";
    svg << "<text x=\"" << x + 2 << "\" y=\"" << kTop - 8 << "\">" << tick << "</text>\n";
  }
  svg << "</g>\n";

  for (const Lane& lane : lanes) {
    size_t column = lane.column;
    const Variable& variable = columns[column];
    int top = lane.top;
    int high = top + kHighOffset;
    // Leaves 7 pixels under the low level in both kinds of lane: top + 27 for a BOOL, top + 57 for
    // an analog lane.
    int low = top + lane.height - (kLaneHeight - kLowOffset);
    if (lane.analog) {
      svg << "<g class=\"analog\" data-name=\"" << xml_escape(variable.name) << "\" data-min=\""
          << lane.low << "\" data-max=\"" << lane.high << "\" data-high-y=\"" << high
          << "\" data-low-y=\"" << low << "\">\n";
      svg << "<text x=\"8\" y=\"" << (high + low) / 2 + 4 << "\">" << xml_escape(variable.name)
          << "</text>\n";
      svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << high + 4
          << "\" text-anchor=\"end\" fill=\"#777\">" << lane.high << "</text>";
      svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << low + 4
          << "\" text-anchor=\"end\" fill=\"#777\">" << lane.low << "</text>\n";
    } else {
      svg << "<g class=\"lane\" data-name=\"" << xml_escape(variable.name) << "\" data-high-y=\""
          << high << "\" data-low-y=\"" << low << "\">\n";
      svg << "<text x=\"8\" y=\"" << low - 4 << "\">" << xml_escape(variable.name) << "</text>\n";
    }
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << top + lane.height << "\" x2=\""
        << width - kRightMargin << "\" y2=\"" << top + lane.height << "\" stroke=\"#eee\"/>\n";
    // Forced stretches: one shaded rectangle per run of consecutive forced blocks.
    auto forced_at = [&](size_t r) {
      return column < rows[r].forced.size() && rows[r].forced[column];
    };
    for (size_t r = 0; r < rows.size();) {
      if (!forced_at(r)) {
        ++r;
        continue;
      }
      size_t end = r;
      while (end + 1 < rows.size() && forced_at(end + 1)) ++end;
      long x = x_of(rows[r].tick);
      // The rectangle includes the whole last tick. With first = 5 and a tick width of 24, forced
      // ticks 5 to 7 give x = 160 and w = 72.
      long w = x_of(rows[end].tick) + tick_width - x;
      svg << "<rect class=\"forced\" x=\"" << x << "\" y=\"" << top + 2 << "\" width=\"" << w
          << "\" height=\"" << lane.height - 4 << "\" fill=\"#f5a623\" fill-opacity=\"0.3\"/>\n";
      r = end + 1;
    }
    // The level: a step line through the blocks; a missing value breaks it.
    std::ostringstream path;
    bool drawing = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string* value = column < rows[r].values.size() ? &rows[r].values[column] : nullptr;
      long y = 0;
      if (lane.analog) {
        double number = 0;
        if (!value || !numeric_value(*variable.type, *value, &number)) {
          drawing = false;
          continue;
        }
        // A constant signal has no range to divide by and is drawn at mid-lane. For a range of 0
        // to 10 in a lane with top 56, high is 63 and low is 113, so the value 5 lands on y = 88.
        double share = lane.high > lane.low ? (number - lane.low) / (lane.high - lane.low) : 0.5;
        y = std::lround(low - share * (low - high));
      } else {
        // A missing value and a negative result of bool_level are treated alike: the line stops,
        // and the next usable row starts a new piece.
        int level = value ? bool_level(variable, *value) : -1;
        if (level < 0) {
          drawing = false;
          continue;
        }
        y = level ? high : low;
      }
      long x = x_of(rows[r].tick);
      // The level is held up to the next row's tick, even across skipped ticks. The last row has
      // no successor and gets one tick width.
      long next_x = r + 1 < rows.size() ? x_of(rows[r + 1].tick) : x + tick_width;
      if (!drawing) {
        // M opens a new piece; within a piece, V draws the edge at the x where the previous H
        // ended. TRUE then FALSE in a first lane with top 56 and tick width 24 give "M160,63 H184
        // V83 H208".
        path << (path.tellp() > 0 ? " M" : "M") << x << "," << y;
        drawing = true;
      } else {
        path << " V" << y;
      }
      path << " H" << next_x;
    }
    svg << "<path class=\"signal\" d=\"" << path.str() << "\" fill=\"none\" stroke=\""
        << (lane.analog ? "#2a8a3a" : "#1f5fbf") << "\" stroke-width=\"2\"/>\n";
    svg << "</g>\n";
  }

  int legend = lanes_bottom + 24;
  svg << "<g class=\"legend\">\n";
  svg << "<path d=\"M8," << legend + 6 << " H24 V" << legend - 6 << " H40\" fill=\"none\" "
      << "stroke=\"#1f5fbf\" stroke-width=\"2\"/>";
  svg << "<text x=\"48\" y=\"" << legend + 4 << "\">value at the end of each cycle: BOOL high = "
      << "TRUE; numbers (green) from the smallest to the largest value shown</text>\n";
  svg << "<rect x=\"8\" y=\"" << legend + 16 << "\" width=\"32\" height=\"14\" fill=\"#f5a623\" "
      << "fill-opacity=\"0.3\"/>";
  svg << "<text x=\"48\" y=\"" << legend + 27 << "\">forced by plchost</text>\n";
  svg << "</g>\n</svg>\n";
  return svg.str();
}

SvgSink::~SvgSink() {
  // Reached with an open file only when close was not called; the file is then released without a
  // diagram in it.
  if (file_) fclose(file_);
}

bool SvgSink::open(SessionControl* control, std::string* error) {
  control_ = control;
  // Opened now although nothing is written before close, so a path that cannot be created is
  // reported at the start.
  file_ = fopen(path_.c_str(), "wb");
  if (!file_) {
    *error = "cannot write " + path_;
    return false;
  }
  return true;
}

void SvgSink::write(const TraceRow& row) {
  TraceRow kept = shown_row(row);
  // Cuts off columns added after the start, which come last, and keeps value and forced positions
  // in step with start_columns_.
  kept.values.resize(start_columns_.size());
  kept.forced.resize(start_columns_.size());
  rows_.push_back(std::move(kept));
  // Dropping the oldest row bounds the memory; the count lets close say that only the last blocks
  // were drawn.
  if (rows_.size() > kRowsKept) {
    rows_.pop_front();
    ++rows_dropped_;
  }
}

bool SvgSink::close(std::string* summary, std::string* error) {
  if (!file_) return true;
  std::vector<TraceRow> rows(rows_.begin(), rows_.end());
  std::string svg = render_timing_svg(title_, start_columns_, rows);
  bool written = fwrite(svg.data(), 1, svg.size(), file_) == svg.size();
  // fclose stands first so that it runs even after a short write. Its result counts too, since
  // buffered data may fail only then.
  written = fclose(file_) == 0 && written;
  file_ = nullptr;
  if (!written) {
    *error = "writing " + path_ + " failed";
    return false;
  }
  *summary = "wrote the timing diagram to " + path_ +
             (rows_dropped_ ? " (the last " + std::to_string(rows.size()) + " blocks)" : "");
  return true;
}

}  // namespace plchost
