#pragma once
// Reads the text arrays under tests/data: a line "rows cols", then one line of values per row.
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

inline std::string quorvex_test_data(const std::string& name)
{
    return std::string(TESSALOC_SOURCE_DIR) + "/quorvex/tests/data/" + name;
}

// Double matrix, empty when the file is missing or short.
inline cv::Mat read_golden_array(const std::string& name)
{
    std::ifstream in(quorvex_test_data(name));
    int rows = 0;
    int cols = 0;
    if (!(in >> rows >> cols) || rows <= 0 || cols <= 0)
        return {};
    cv::Mat values(rows, cols, CV_64F);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (!(in >> values.at<double>(r, c)))
                return {};
    return values;
}
