// Readable names for the rows of parameterised tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace pelvaro::test {

// A row name gtest accepts: every run of other characters becomes one '_'
// ("BMP: 4bpp RLE" -> "BMP_4bpp_RLE").
inline std::string testName(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            out += ch;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// Names each row after its `name` field.
struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return testName(row.param.name);
    }
};

} // namespace pelvaro::test
