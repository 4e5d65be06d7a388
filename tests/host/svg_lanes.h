// Reads a plchost timing diagram back: per lane, the level drawn over each tick and whether the
// tick lies in a shaded (forced) stretch. Only what a reader of the picture sees is used: the
// path geometry, the rectangles and the scale stated on the root element.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orl_test {

struct SvgLane {
  std::string name;
  double high_y = 0;
  double low_y = 0;
  std::vector<std::pair<double, double>> levels;  // horizontal segments: (x from, x to) at y
  std::vector<double> level_y;
  std::vector<std::pair<double, double>> forced;  // shaded x ranges
  double minimum = 0;  // analog lanes: the values at data-low-y and data-high-y
  double maximum = 0;
};

struct SvgDiagram {
  double first_tick = 0;
  double tick_width = 0;
  double left = 0;
  std::vector<SvgLane> lanes;   // BOOL lanes
  std::vector<SvgLane> analog;  // numeric variables

  double x_of_tick_middle(uint32_t tick) const {
    return left + (tick - first_tick) * tick_width + tick_width / 2;
  }
  // 1 high, 0 low, -1 nothing drawn at this tick.
  static int level_at(const SvgLane& lane, double x) {
    for (size_t i = 0; i < lane.levels.size(); ++i) {
      if (x > lane.levels[i].first && x < lane.levels[i].second) {
        if (lane.level_y[i] == lane.high_y) return 1;
        if (lane.level_y[i] == lane.low_y) return 0;
        return -2;  // drawn at neither level
      }
    }
    return -1;
  }
  // An analog lane's value drawn at x, scaled back from its height; false where nothing is drawn.
  static bool value_at(const SvgLane& lane, double x, double* value) {
    for (size_t i = 0; i < lane.levels.size(); ++i) {
      if (x > lane.levels[i].first && x < lane.levels[i].second) {
        double share = (lane.low_y - lane.level_y[i]) / (lane.low_y - lane.high_y);
        *value = lane.minimum + share * (lane.maximum - lane.minimum);
        return true;
      }
    }
    return false;
  }
  static bool forced_at(const SvgLane& lane, double x) {
    for (const auto& range : lane.forced) {
      if (x > range.first && x < range.second) return true;
    }
    return false;
  }
  const SvgLane* lane(const std::string& name) const {
    for (const SvgLane& l : lanes) {
      if (l.name == name) return &l;
    }
    return nullptr;
  }
};

inline double svg_attribute(const std::string& element, const std::string& name) {
  std::smatch match;
  std::regex pattern("\\b" + name + "=\"([-0-9.]+)\"");
  if (!std::regex_search(element, match, pattern)) return -1;
  return std::stod(match[1]);
}

// Path data of the form "M x,y H x V y H x ... M x,y H x".
inline void read_step_path(const std::string& d, SvgLane* lane) {
  std::istringstream in(d);
  std::string token;
  double x = 0;
  double y = 0;
  while (in >> token) {
    char command = token[0];
    std::string number = token.substr(1);
    if (command == 'M') {
      size_t comma = number.find(',');
      x = std::stod(number.substr(0, comma));
      y = std::stod(number.substr(comma + 1));
    } else if (command == 'V') {
      y = std::stod(number);
    } else if (command == 'H') {
      double to = std::stod(number);
      lane->levels.emplace_back(x, to);
      lane->level_y.push_back(y);
      x = to;
    }
  }
}

inline SvgDiagram read_svg(const std::string& svg) {
  SvgDiagram diagram;
  std::smatch root;
  if (std::regex_search(svg, root, std::regex("<svg[^>]*>"))) {
    std::string element = root[0];
    diagram.first_tick = svg_attribute(element, "data-first-tick");
    diagram.tick_width = svg_attribute(element, "data-tick-width");
    diagram.left = svg_attribute(element, "data-left");
  }
  std::regex lane_pattern(
      "<g class=\"(lane|analog)\" data-name=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</g>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), lane_pattern);
       it != std::sregex_iterator(); ++it) {
    SvgLane lane;
    bool analog = (*it)[1] == "analog";
    lane.name = (*it)[2];
    std::string open = (*it)[0].str().substr(0, (*it)[0].str().find('>') + 1);
    lane.high_y = svg_attribute(open, "data-high-y");
    lane.low_y = svg_attribute(open, "data-low-y");
    if (analog) {
      lane.minimum = svg_attribute(open, "data-min");
      lane.maximum = svg_attribute(open, "data-max");
    }
    std::string body = (*it)[3];
    std::regex rect_pattern("<rect class=\"forced\"[^>]*>");
    for (auto r = std::sregex_iterator(body.begin(), body.end(), rect_pattern);
         r != std::sregex_iterator(); ++r) {
      double x = svg_attribute((*r)[0], "x");
      lane.forced.emplace_back(x, x + svg_attribute((*r)[0], "width"));
    }
    std::smatch path;
    if (std::regex_search(body, path, std::regex("<path class=\"signal\" d=\"([^\"]*)\""))) {
      read_step_path(path[1], &lane);
    }
    (analog ? diagram.analog : diagram.lanes).push_back(lane);
  }
  return diagram;
}

}  // namespace orl_test
