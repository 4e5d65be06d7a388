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
// Printable ASCII kept, everything else as \xNN.
std::string escape_text(const char* data, size_t size);
// Levenshtein distance, case-insensitive.
size_t edit_distance(const std::string& a, const std::string& b);
// The whole text is an unsigned decimal number that fits a long long.
bool parse_count(const std::string& text, long long* value);
// The whole file, without a UTF-8 byte-order mark at its start (editors on Windows write one);
// false with "cannot read the WHAT PATH".
bool read_text_file(const std::string& path, const std::string& what, std::string* text,
                    std::string* error);

}  // namespace plchost
