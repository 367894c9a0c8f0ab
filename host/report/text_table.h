// Plain text tables and the number formats the host's tables share.
#pragma once

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "karvona/host/display_text.h"
#include "karvona/host/number_text.h"

namespace karvona::host {

// A plain text table: columns padded to their widest cell.
class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    // Cells are shown as display_text: any bytes a name holds make a valid line.
    void add(std::vector<std::string> row) {
        for (std::string& cell : row) cell = display_text(cell);
        rows_.push_back(std::move(row));
    }
    // Columns listed in `right` are right-aligned.
    std::string render(const std::vector<bool>& right) const {
        std::vector<std::size_t> width(rows_.front().size(), 0);
        for (const auto& row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], display_width(row[i]));
        std::ostringstream out;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            std::string line;
            for (std::size_t i = 0; i < rows_[r].size(); ++i) {
                const std::string& cell = rows_[r][i];
                const std::string pad(width[i] - display_width(cell), ' ');
                const bool align_right = i < right.size() && right[i];
                line += align_right ? pad + cell : cell + pad;
                if (i + 1 < rows_[r].size()) line += "  ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
            if (r == 0) {
                std::size_t total = 0;
                for (std::size_t w : width) total += w + 2;
                out << std::string(total - 2, '-') << "\n";
            }
        }
        return out.str();
    }

private:
    static std::size_t display_width(const std::string& text) {
        std::size_t n = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++n;  // count UTF-8 lead bytes only
        return n;
    }
    std::vector<std::vector<std::string>> rows_;
};

// At most `max` bytes of the text as displayed, never cutting a character.
inline std::string shorten(const std::string& text, std::size_t max) {
    std::string shown = display_text(text);
    if (shown.size() <= max) return shown;
    return utf8_prefix(shown, max - 3) + "...";
}

}  // namespace karvona::host
