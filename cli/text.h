// The filter's texts are Shift_JIS (code page 932); the terminal wants UTF-8.
#pragma once

#include <string>

namespace cli {

// CP932 to UTF-8 with iconv; bytes that do not convert become '?'.
std::string utf8_from_cp932(const std::string& text);

// A JSON string: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& s);

// A file name as messages show it: 'name'.
inline std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

}  // namespace cli
