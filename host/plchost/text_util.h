// Small text helpers shared by the parsers and printers of plchost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plchost {

std::string to_upper(const std::string& text);
std::string trim(const std::string& text);
std::string remove_char(const std::string& text, char removed);
std::vector<std::string> split(const std::string& text, char separator);
// Names separated by commas; a comma between brackets belongs to the name (M[1,2]).
std::vector<std::string> split_names(const std::string& text);
// The fields of a CSV line; a field in double quotes may hold commas ("M[1,2]").
std::vector<std::string> split_csv(const std::string& line);
// Printable ASCII kept, everything else as \xNN.
std::string escape_text(const char* data, size_t size);
// Text for XML content and attribute values: & < > " as entities, and the control characters XML
// 1.0 has no place for (all below 0x20 but tab and line feed) as '?'.
std::string xml_escape(const std::string& text);
// Levenshtein distance, case-insensitive.
size_t edit_distance(const std::string& a, const std::string& b);
// The whole text is an unsigned decimal number that fits a long long.
bool parse_count(const std::string& text, long long* value);
// The whole file, without a UTF-8 byte-order mark at its start (editors on Windows write one);
// false with "cannot read the WHAT PATH".
bool read_text_file(const std::string& path, const std::string& what, std::string* text,
                    std::string* error);

}  // namespace plchost
