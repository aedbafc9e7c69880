#ifndef HISTOGRAM_TESTS_CHART_TEXT_H
#define HISTOGRAM_TESTS_CHART_TEXT_H

#include <string>

// The text of the tool's chart, for the end-to-end tests to compare whole outputs with.

// The opening svg element of an image `width` units wide and `height` high, without its line
// feed.
inline std::string chart_svg_element(const std::string& width, const std::string& height) {
  return "<svg width='" + width + "' height='" + height + "' viewBox='0 0 " + width + " " + height +
         "' xmlns='http://www.w3.org/2000/svg'>";
}

// The XML declaration and the opening svg element, each line ending in a line feed.
inline std::string chart_head_of(const std::string& width, const std::string& height) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n" + chart_svg_element(width, height) + "\n";
}

// The same, for the image of 400 by 300 units that holds ten rows and labels of up to four
// digits.
inline const std::string chart_head = chart_head_of("400", "300");

// One row of the chart: its top, label baseline, blank width, label and bar width as the tool
// writes them.
inline std::string chart_row(const std::string& top, const std::string& label_y,
                             const std::string& blank, const std::string& count,
                             const std::string& bar) {
  return "<rect x='0' y='" + top + "' width='" + blank +
         "' height='30' stroke='white' fill='#ffffff' /><text x='360' y='" + label_y + "'>" +
         count + "</text><rect x='" + blank + "' y='" + top + "' width='" + bar +
         "' height='30' stroke='red' fill='#aaffaa' />";
}

#endif
