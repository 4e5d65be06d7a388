/*
 * Writes the trace as a VCD waveform that records changes rather than whole rows. Opening declares
 * two signals per drawn column, its value and its forced mark, and fills vectors that run parallel
 * to columns_. Each write compares the row with the last values kept there and emits a time stamp
 * only if something differs. Closing adds the end time when the last rows brought no change.
 */
#include "host/plchost/output/vcd_file.h"

#include <cinttypes>
#include <cstdlib>

#include "host/plchost/output/sink.h"

namespace plchost {
namespace {

// VCD identifiers, as short as they can be; letters and digits only, which every reader takes.
std::string identifier(size_t number) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // Digits come out lowest first: 0 gives "A", 61 gives "9", 62 gives "AB". The loop runs at least
  // once, so an id is never empty.
  do {
    id += kDigits[number % 62];
    number /= 62;
  } while (number > 0);
  return id;
}

// A reference without the characters VCD uses as separators.
std::string reference(const std::string& name) {
  std::string safe;
  for (char c : name) safe += (c == ' ' || c == '\t' || c == '$') ? '_' : c;
  return safe;
}

bool is_real(const ValueType& type) {
  return type.kind == ValueKind::kReal || type.kind == ValueKind::kTime;
}

}  // namespace

bool VcdTraceWriter::open(const std::string& path, const std::vector<Variable>& columns,
                          const std::string& title, std::string* error) {
  if (!file_.create(path, error)) return false;
  columns_ = columns;
  last_.assign(columns.size(), "");
  // -1 equals neither 0 nor 1, so the first row writes each forced mark.
  last_forced_.assign(columns.size(), -1);
  std::string header =
      "$comment " + title + " $end\n$timescale 1 ns $end\n$scope module plc $end\n";
  size_t next_id = 0;
  for (const Variable& column : columns_) {
    if (column.type->kind == ValueKind::kString) {
      left_out_ += (left_out_.empty() ? "" : ", ") + column.name;
      // Empty ids keep the vectors aligned with columns_ and tell write to skip the column.
      ids_.emplace_back();
      forced_ids_.emplace_back();
      continue;
    }
    ids_.push_back(identifier(next_id++));
    forced_ids_.push_back(identifier(next_id++));
    if (is_real(*column.type)) {
      header += "$var real 64 " + ids_.back() + " " + reference(column.name) + " $end\n";
    } else {
      uint32_t bits = column.type->kind == ValueKind::kBool ? 1 : column.type->size * 8;
      header += "$var wire " + std::to_string(bits) + " " + ids_.back() + " " +
                reference(column.name) + " $end\n";
    }
    header += "$var wire 1 " + forced_ids_.back() + " " + reference(column.name) + ".forced $end\n";
  }
  header += "$upscope $end\n";
  if (!left_out_.empty()) header += "$comment STRING variables left out: " + left_out_ + " $end\n";
  header += "$enddefinitions $end\n";
  file_.put(header);
  if (file_.failed()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string VcdTraceWriter::value_text(size_t column, const std::string& value) const {
  const ValueType& type = *columns_[column].type;
  const std::string& id = ids_[column];
  if (type.kind == ValueKind::kBool) {
    if (value.empty()) return "x" + id;
    return (value == "TRUE" ? "1" : "0") + id;
  }
  if (is_real(type)) {
    double number = 0;
    if (!numeric_value(type, value, &number)) return "";  // a real has no unknown value
    char text[40];
    // 17 significant digits are enough to read back the same double.
    snprintf(text, sizeof text, "r%.17g ", number);
    return text + id;
  }
  uint32_t bits = type.size * 8;
  if (value.empty()) return "bx " + id;
  uint64_t raw = 0;
  if (type.kind == ValueKind::kBits) {
    // Skips the three characters of the base prefix before parsing the hex digits.
    raw = std::strtoull(value.c_str() + 3, nullptr, 16);  // 16#..
  } else if (type.kind == ValueKind::kSigned) {
    // The cast keeps the two's complement pattern, of which the loop prints the low bits: -2 in
    // one byte becomes b11111110.
    raw = static_cast<uint64_t>(std::strtoll(value.c_str(), nullptr, 10));
  } else {
    raw = std::strtoull(value.c_str(), nullptr, 10);
  }
  std::string text = "b";
  bool leading = true;  // VCD lets leading zeros go
  for (int bit = static_cast<int>(bits) - 1; bit >= 0; --bit) {
    bool set = (raw >> bit) & 1;
    // The last bit is always printed, so 0 becomes "b0" and 5 becomes "b101" at any width.
    if (leading && !set && bit > 0) continue;
    leading = false;
    text += set ? '1' : '0';
  }
  return text + " " + id;
}

void VcdTraceWriter::write(const TraceRow& row) {
  if (!file_.is_open()) return;
  last_time_ns_ = row.time_ns;
  std::string changes;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (ids_[i].empty()) continue;
    std::string value = i < row.values.size() ? row.values[i] : "";
    // The first row writes every column, even one whose value equals the empty initial text.
    if (!started_ || value != last_[i]) {
      std::string text = value_text(i, value);
      // A real without a usable number adds no line, so the waveform keeps its previous level.
      if (!text.empty()) changes += text + "\n";
      last_[i] = value;
    }
    int forced = i < row.forced.size() && row.forced[i] ? 1 : 0;
    if (forced != last_forced_[i]) {
      changes += (forced ? "1" : "0") + forced_ids_[i] + "\n";
      last_forced_[i] = forced;
    }
  }
  std::string text = "#" + std::to_string(row.time_ns) + "\n";
  if (!started_) {
    text += "$dumpvars\n" + changes + "$end\n";
    // Leaves last_stamp_ns_ behind last_time_ns_, which is how close notices unchanged rows at the
    // end.
    started_ = true;
  } else if (changes.empty()) {
    return;
  } else {
    text += changes;
  }
  last_stamp_ns_ = row.time_ns;
  file_.put(text);
}

bool VcdTraceWriter::close(std::string* error) {
  // With the last change at 10000000 and the last row at 20000000, this adds "#20000000" so the
  // waveform spans the whole run.
  if (last_time_ns_ > last_stamp_ns_) file_.put("#" + std::to_string(last_time_ns_) + "\n");
  return file_.close(error);
}

bool VcdSink::open(SessionControl* control, std::string* error) {
  control_ = control;
  if (!writer_.open(path_, start_columns_, title_, error)) return false;
  // left_out() is filled while the header is built, so it can be asked only after the writer's
  // open.
  if (!writer_.left_out().empty()) {
    warn_("the VCD file leaves out the STRING variables " + writer_.left_out());
  }
  return true;
}

bool VcdSink::close(std::string* summary, std::string* error) {
  if (!writer_.close(error)) return false;
  *summary = "wrote the waveforms to " + path_;
  return true;
}

}  // namespace plchost
