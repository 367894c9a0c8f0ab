/*
 * Reads a whole PE image into memory and walks its headers to the import table, collecting one DLL
 * name per descriptor. Field reads go through Bytes, which checks each offset against the image's
 * size, and relative virtual addresses go through file_offset, which needs the section list; so
 * the sections are gathered before the import table is followed. A read or mapping that fails ends
 * the walk with nullopt and drops the names found so far. joined_names stands apart and only turns
 * a list into text.
 */
#include "pe_imports.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace karvona::loader::detail {

namespace {

// Controller DLLs are a few hundred kilobytes; anything far beyond is not read.
constexpr std::uintmax_t kMaxImageBytes = std::uintmax_t{256} * 1024 * 1024;
// The all-zero terminator has to be among this many descriptors, so a list holds at most 4095
// names.
constexpr std::size_t kMaxImports = 4096;
constexpr std::size_t kMaxNameLength = 260;

// Little-endian fields at an offset, or nothing beyond the end.
class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}
    std::size_t size() const { return data_.size(); }

    bool u16(std::size_t at, std::uint32_t& value) const {
        // Subtracting after the first test cannot wrap, whereas at + 2 could for a huge offset
        // taken from the file. With 10 bytes, offset 8 passes and 9 fails.
        if (at > data_.size() || data_.size() - at < 2) return false;
        value = std::uint32_t(data_[at]) | std::uint32_t(data_[at + 1]) << 8;
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& value) const {
        if (at > data_.size() || data_.size() - at < 4) return false;
        value = std::uint32_t(data_[at]) | std::uint32_t(data_[at + 1]) << 8 | std::uint32_t(data_[at + 2]) << 16 |
                std::uint32_t(data_[at + 3]) << 24;
        return true;
    }
    // A NUL-terminated name of printable characters.
    bool name(std::size_t at, std::string& text) const {
        text.clear();
        // A name of 260 characters still gets one more pass to find its NUL; a 261st character
        // ends the loop and the name is refused.
        for (std::size_t i = at; i < data_.size() && text.size() <= kMaxNameLength; ++i) {
            const unsigned char c = data_[i];
            if (c == 0) return !text.empty();
            if (c < 0x20 || c >= 0x7f) return false;
            text += static_cast<char>(c);
        }
        return false;
    }

private:
    std::vector<unsigned char> data_;
};

struct Section {
    std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

// The file offset of a relative virtual address, through the section holding it.
bool file_offset(const std::vector<Section>& sections, std::uint32_t rva, std::size_t& offset) {
    for (const Section& s : sections) {
        // A virtual size of 0 falls back to the raw size, or no address would match the section.
        const std::uint32_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
            const std::uint32_t within = rva - s.virtual_address;
            // The tail of a section past its raw data exists only in memory, so it has no file
            // offset. Otherwise, with virtual_address 0x1000 and raw_offset 0x400, rva 0x1010
            // gives 0x410.
            if (within >= s.raw_size) return false;
            offset = std::size_t(s.raw_offset) + within;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> pe_imported_dlls(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(file, ec);
    if (ec || length > kMaxImageBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const Bytes image(
        std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

    // DOS header ("MZ", e_lfanew at 0x3c), then "PE\0\0" and the COFF header.
    std::uint32_t magic = 0, pe = 0, signature = 0;
    if (!image.u16(0, magic) || magic != 0x5a4d || !image.u32(0x3c, pe)) return std::nullopt;
    if (!image.u32(pe, signature) || signature != 0x00004550) return std::nullopt;
    const std::size_t coff = std::size_t(pe) + 4;
    std::uint32_t section_count = 0, optional_size = 0, optional_magic = 0;
    if (!image.u16(coff + 2, section_count) || !image.u16(coff + 16, optional_size)) return std::nullopt;
    const std::size_t optional = coff + 20;
    if (!image.u16(optional, optional_magic)) return std::nullopt;
    // The data directories follow the PE32 (0x10b) or PE32+ (0x20b) fields;
    // the import table is directory 1.
    std::size_t directories = 0;
    if (optional_magic == 0x10b) directories = optional + 96;
    else if (optional_magic == 0x20b) directories = optional + 112;
    else return std::nullopt;
    std::uint32_t directory_count = 0, import_rva = 0;
    // The directory count is the field just before the directories. Each entry takes 8 bytes with
    // its address first, so entry 1 starts at 8 and needs a count of at least 2.
    if (!image.u32(directories - 4, directory_count) || directory_count < 2 || !image.u32(directories + 8, import_rva))
        return std::nullopt;

    std::vector<Section> sections;
    // The stated header size locates the section table, since the number of directories can vary.
    const std::size_t table = optional + optional_size;
    for (std::uint32_t i = 0; i < section_count; ++i) {
        const std::size_t at = table + std::size_t(i) * 40;
        Section s{};
        if (!image.u32(at + 8, s.virtual_size) || !image.u32(at + 12, s.virtual_address) ||
            !image.u32(at + 16, s.raw_size) || !image.u32(at + 20, s.raw_offset))
            return std::nullopt;
        sections.push_back(s);
    }

    std::vector<std::string> names;
    // An empty list is a successful answer, distinct from nullopt.
    if (import_rva == 0) return names;  // imports nothing
    std::size_t descriptor = 0;
    if (!file_offset(sections, import_rva, descriptor)) return std::nullopt;
    // 20-byte descriptors, the name's RVA at 12, ended by an all-zero one.
    for (std::size_t i = 0; i < kMaxImports; ++i, descriptor += 20) {
        std::uint32_t lookup = 0, name_rva = 0, thunks = 0;
        if (!image.u32(descriptor, lookup) || !image.u32(descriptor + 12, name_rva) ||
            !image.u32(descriptor + 16, thunks))
            return std::nullopt;
        if (lookup == 0 && name_rva == 0 && thunks == 0) return names;
        std::size_t name_at = 0;
        std::string name;
        if (!file_offset(sections, name_rva, name_at) || !image.name(name_at, name)) return std::nullopt;
        names.push_back(name);
    }
    return std::nullopt;  // no end of the table
}

std::string joined_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // For three names, i = 1 adds the comma and i = 2, the last, adds " and ".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace karvona::loader::detail
