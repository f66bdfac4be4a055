/*
 * Supplies fixed new property values that mix non-ASCII text, control characters, markup-like and
 * escape-like text, a 2000-character value and an empty one, plus a JSON string quoter. The map is
 * built on first call and shared afterwards.
 */
#include "support/CorpusValues.h"

#include <cstdio>

namespace quillset::test {

const std::map<std::string, std::string>& corpusNewValues()
{
    static const std::map<std::string, std::string> values = {
        {"Title", "Überschrift – 見出し ✓ \xF0\x9F\x98\x80"},
        {"Subject", "bell\x07 nul-free, vertical tab\x0B, CR\r, LF\n, tab\t end"},
        {"Author", "Tom & Jerry <tj@example.com> \"quoted\" 'single'"},
        {"Manager",
         [] {
             std::string text;
             // "Manager text " is 13 characters, so 154 repeats make 2002, and resize cuts the
             // value to exactly 2000.
             while (text.size() < 2000)
                 text += "Manager text ";
             text.resize(2000);
             return text;
         }()},
        {"Company", ""},
        {"Category", "literal _x0041_ and _x005F_ stay literal"},
        {"Keywords", "alpha, beta; gamma ]]> <![CDATA[ x"},
        {"Comments", "first line\r\nsecond line\nthird, with \x1F unit separator"},
    };
    return values;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace quillset::test
