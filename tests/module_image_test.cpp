// Reads the descriptor out of the built tessapint.auf without running it, the
// way the editor lays it out: the PE file's export table leads to
// GetFilterTable, its code to the table's address, and the table's 140 bytes
// are checked slot by slot. The offsets are the editor's, written here as
// numbers; nothing comes from our own header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "standin_host/cp932.h"
#include "tessapint_version.h"

namespace {

// Just enough of the PE format to map addresses to file bytes.
class PeImage {
public:
    // Every failed check records its reason through fail() and returns early, leaving the other
    // fields at zero. Callers must check error() before using any other member. u16 and u32 return
    // 0 past the end, so a short file fails a signature check here instead of being read beyond
    // its bytes.
    explicit PeImage(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail("cannot read the module: was it built?");
            return;
        }
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file shorter than 0x40 bytes cannot hold the offset to the PE header, which is stored
        // at 0x3C.
        if (bytes_.size() < 0x40 || u16(0) != 0x5A4D) {
            fail("no MZ header");
            return;
        }
        const uint32_t pe = u32(0x3C);
        if (u32(pe) != 0x00004550) {
            fail("no PE signature");
            return;
        }
        machine_ = u16(pe + 4);
        const uint16_t sections = u16(pe + 6);
        const uint16_t optional_size = u16(pe + 20);
        characteristics_ = u16(pe + 22);
        // The optional header follows the 4-byte signature and the 20-byte file header.
        const uint32_t optional = pe + 24;
        if (u16(optional) != 0x10B) {
            fail("not a PE32 (32-bit) optional header");
            return;
        }
        // ImageBase sits at offset 28 only in the PE32 layout accepted above. PE32+ would place it
        // elsewhere, so the magic check must come first.
        image_base_ = u32(optional + 28);
        // The count of data directories must be at least 1 before the export entry at offset 96
        // can be trusted. The resource entry read next is not covered by this check.
        if (u32(optional + 92) < 1) {
            fail("no data directories");
            return;
        }
        // Each data directory is 8 bytes: an RVA, then a size. Only the RVAs are kept.
        export_rva_ = u32(optional + 96);
        resource_rva_ = u32(optional + 96 + 2 * 8); // data directory 2: resources
        // The section table starts right after the optional header, whatever its declared size.
        // Each entry is 40 bytes. c_str() cuts the 8-byte name at its first NUL padding, so
        // ".text" compares equal to a plain string.
        for (uint32_t i = 0, at = optional + optional_size; i < sections; ++i, at += 40)
            sections_.push_back({std::string(reinterpret_cast<const char *>(&bytes_[at]), 8).c_str(),
                                 u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20),
                                 u32(at + 36)});
    }

    const std::string &error() const { return error_; }
    uint16_t machine() const { return machine_; }
    bool is_dll() const { return (characteristics_ & 0x2000) != 0; }
    uint32_t image_base() const { return image_base_; }

    // The address of an exported function, by name.
    std::optional<uint32_t> export_rva(const std::string &name) const
    {
        // The four export directory fields are the name count, the function table, the name table
        // and the ordinal table. If the directory is unreadable they all become 0, the loop does
        // not run, and the result is nullopt.
        const uint32_t names = read32(export_rva_ + 24).value_or(0);
        const uint32_t functions = read32(export_rva_ + 28).value_or(0);
        const uint32_t name_table = read32(export_rva_ + 32).value_or(0);
        const uint32_t ordinals = read32(export_rva_ + 36).value_or(0);
        for (uint32_t i = 0; i < names; ++i) {
            const auto name_rva = read32(name_table + 4 * i);
            if (name_rva && text(*name_rva) == name) {
                // The name table and the ordinal table run in parallel. The 16-bit ordinal at the
                // same index is an index into the function table, which holds the function's RVA.
                const auto ordinal = file_offset(ordinals + 2 * i, 2);
                if (!ordinal)
                    return std::nullopt;
                return read32(functions + 4 * u16(*ordinal));
            }
        }
        return std::nullopt;
    }

    // The first resource of a type (language and name aside), if any.
    std::optional<std::vector<uint8_t>> resource(uint32_t type) const
    {
        // Three levels of directories: type, name, language. Offsets are
        // from the start of the resource section; a set high bit marks a
        // directory rather than data.
        uint32_t directory = 0;
        uint32_t wanted = type;
        for (int level = 0; level < 3; ++level) {
            // Offset 12 of a directory holds two 16-bit counts, named entries then ID entries.
            // Their sum is the number of 8-byte entries that start at offset 16.
            const auto named = read(resource_rva_ + directory + 12, 4);
            if (!named)
                return std::nullopt;
            const uint32_t count = static_cast<uint32_t>(((*named)[0] | (*named)[1] << 8) +
                                                         ((*named)[2] | (*named)[3] << 8));
            std::optional<uint32_t> next;
            for (uint32_t i = 0; i < count && !next; ++i) {
                const uint32_t entry = resource_rva_ + directory + 16 + 8 * i;
                const auto id = read32(entry);
                // Named entries carry the high bit in their ID, so only an ID entry can equal the
                // wanted type. At the name and language levels the first entry is taken.
                if (id && (level > 0 || *id == wanted))
                    next = read32(entry + 4);
            }
            if (!next)
                return std::nullopt;
            // The type and name levels must lead to another directory. The language level leads to
            // a data entry, whose high bit is clear.
            if (level < 2 && !(*next & 0x80000000u))
                return std::nullopt;
            directory = *next & 0x7FFFFFFFu;
            wanted = 0;
        }
        const auto data = read32(resource_rva_ + directory);
        const auto size = read32(resource_rva_ + directory + 4);
        // The data entry holds a real RVA and a size, not an offset within the section, so the
        // bytes are fetched through read().
        return data && size ? read(*data, *size) : std::nullopt;
    }

    // Bytes at an address, if the file holds them.
    std::optional<std::vector<uint8_t>> read(uint32_t rva, uint32_t size) const
    {
        const auto at = file_offset(rva, size);
        if (!at)
            return std::nullopt;
        return std::vector<uint8_t>(bytes_.begin() + *at, bytes_.begin() + *at + size);
    }
    std::optional<uint32_t> read32(uint32_t rva) const
    {
        const auto at = file_offset(rva, 4);
        return at ? std::optional<uint32_t>(u32(*at)) : std::nullopt;
    }
    // A NUL-terminated text, or "(unreadable)".
    std::string text(uint32_t rva) const
    {
        std::string out;
        // The 256-byte cap and the two marker strings keep a bad pointer from producing a long or
        // empty match, and the markers show up in a failed EXPECT_EQ.
        for (uint32_t i = 0; i < 256; ++i) {
            const auto at = file_offset(rva + i, 1);
            if (!at)
                return "(unreadable)";
            if (bytes_[*at] == 0)
                return out;
            out.push_back(static_cast<char>(bytes_[*at]));
        }
        return "(unterminated)";
    }
    // The name of the executable section holding an address, or "".
    std::string code_section_of(uint32_t rva) const
    {
        // The range uses the virtual size here, unlike file_offset. An address in a section's
        // zero-filled tail still counts as code.
        for (const Section &s : sections_)
            if (rva >= s.address && rva < s.address + s.virtual_size &&
                (s.flags & 0x20000020) == 0x20000020) // code, executable
                return s.name;
        return "";
    }

private:
    struct Section {
        std::string name;
        uint32_t virtual_size, address, raw_size, raw_offset, flags;
    };

    void fail(const char *why) { error_ = why; }
    uint16_t u16(size_t at) const
    {
        return at + 2 <= bytes_.size() ? static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8)
                                       : 0;
    }
    uint32_t u32(size_t at) const
    {
        // Each half goes through u16's own bounds check, and the whole value is 0 if any byte is
        // missing.
        return at + 4 <= bytes_.size() ? static_cast<uint32_t>(u16(at) | u16(at + 2) << 16) : 0;
    }
    std::optional<size_t> file_offset(uint32_t rva, uint32_t size) const
    {
        // The address and all size bytes must lie inside the section's raw data and inside the
        // file. Otherwise no file offset exists and callers get nullopt.
        for (const Section &s : sections_)
            if (rva >= s.address && rva - s.address + size <= s.raw_size &&
                s.raw_offset + (rva - s.address) + size <= bytes_.size())
                return s.raw_offset + (rva - s.address);
        return std::nullopt;
    }

    std::vector<uint8_t> bytes_;
    std::string error_;
    uint16_t machine_ = 0, characteristics_ = 0;
    uint32_t image_base_ = 0, export_rva_ = 0, resource_rva_ = 0;
    std::vector<Section> sections_;
};

class ModuleImage : public testing::Test {
protected:
    void SetUp() override
    {
        // The image member is built before SetUp runs. Any load error stops every test here, with
        // the module path shown.
        ASSERT_EQ(image.error(), "") << TESSAPINT_MODULE;
        ASSERT_EQ(image.machine(), 0x14C) << "not an i386 module";
        ASSERT_TRUE(image.is_dll());
        const auto get_filter_table = image.export_rva("GetFilterTable");
        ASSERT_TRUE(get_filter_table) << "GetFilterTable is not exported";
        // GetFilterTable returns a constant address: mov eax, imm32; ret.
        const auto code = image.read(*get_filter_table, 6);
        ASSERT_TRUE(code);
        // 0xB8 followed by a 4-byte immediate and then 0xC3 make exactly the 6 bytes read. Any
        // other code makes the table's address unreadable this way.
        ASSERT_EQ((*code)[0], 0xB8) << "GetFilterTable does not start with mov eax, imm32";
        ASSERT_EQ((*code)[5], 0xC3) << "GetFilterTable does more than return an address";
        const uint32_t table_va = static_cast<uint32_t>(
            (*code)[1] | (*code)[2] << 8 | (*code)[3] << 16 | (*code)[4] << 24);
        // The immediate is a virtual address at the preferred base. Subtracting ImageBase gives
        // the RVA that read() maps through the sections.
        table_rva = table_va - image.image_base();
        const auto bytes = image.read(table_rva, 140);
        ASSERT_TRUE(bytes) << "the table's 140 bytes are not in the file";
        table = *bytes;
    }

    // Reads a little-endian 32-bit value. The offset must be at most 136 to stay inside the
    // 140-byte table.
    uint32_t slot(int offset) const
    {
        return static_cast<uint32_t>(table[offset] | table[offset + 1] << 8 |
                                     table[offset + 2] << 16 | table[offset + 3] << 24);
    }
    // An address stored in the module, as an offset from the image base.
    uint32_t rva_at(int offset) const { return slot(offset) - image.image_base(); }

    PeImage image{TESSAPINT_MODULE};
    uint32_t table_rva = 0;
    std::vector<uint8_t> table;
};

TEST_F(ModuleImage, DescriptorSlotsAtTheEditorsOffsets)
{
    EXPECT_EQ(slot(0), 0x40000u) << "flag";
    EXPECT_EQ(image.text(rva_at(12)), "Tessapint") << "name";
    // The count 2 matches the two label pointers and the two default words read below, 8 bytes
    // each.
    EXPECT_EQ(slot(36), 2u) << "check_n";
    EXPECT_EQ(image.text(rva_at(84)), "Tessapint version " TESSAPINT_VERSION) << "information";

    const auto labels = image.read(rva_at(40), 8);
    ASSERT_TRUE(labels) << "check_name";
    const uint32_t label0 = static_cast<uint32_t>((*labels)[0] | (*labels)[1] << 8 |
                                                  (*labels)[2] << 16 | (*labels)[3] << 24);
    const uint32_t label1 = static_cast<uint32_t>((*labels)[4] | (*labels)[5] << 8 |
                                                  (*labels)[6] << 16 | (*labels)[7] << 24);
    EXPECT_EQ(image.text(label0 - image.image_base()), cp932("軽いフィルタを使う"));
    EXPECT_EQ(image.text(label1 - image.image_base()), cp932("右半分にはフィルタをかけない"));

    const auto defaults = image.read(rva_at(44), 8);
    ASSERT_TRUE(defaults) << "check_default";
    // Both defaults are 4-byte zeros.
    EXPECT_EQ(*defaults, std::vector<uint8_t>(8, 0));

    // func_proc, func_project_load, func_project_save: three functions in code.
    for (int offset : {48, 116, 120}) {
        EXPECT_NE(image.code_section_of(rva_at(offset)), "")
            << "slot " << offset << " does not point into the code";
    }
    // The three slots must differ pairwise, so no two of the callbacks can share one function.
    EXPECT_NE(slot(48), slot(116));
    EXPECT_NE(slot(48), slot(120));
    EXPECT_NE(slot(116), slot(120));
}

// A value of the version resource's string table, as ASCII: the key in
// UTF-16, its terminator, padding to 4 bytes, then the value.
std::string version_string(const std::vector<uint8_t> &resource, const std::string &key)
{
    std::vector<uint8_t> pattern;
    // The key is widened to UTF-16LE by giving each ASCII byte a zero high byte. The terminator is
    // included, so "FileVersion" cannot match a longer key that only begins with it.
    for (char c : key + '\0') {
        pattern.push_back(static_cast<uint8_t>(c));
        pattern.push_back(0);
    }
    auto at = std::search(resource.begin(), resource.end(), pattern.begin(), pattern.end());
    if (at == resource.end())
        return "(no " + key + ")";
    size_t i = static_cast<size_t>(at - resource.begin()) + pattern.size();
    // The alignment is counted from the start of the resource data. For example, a match ending at
    // byte 34 moves the value to byte 36.
    i = (i + 3) & ~size_t{3};
    std::string value;
    // The value is read as 16-bit units until a zero unit, keeping only each low byte, which holds
    // for ASCII values.
    for (; i + 1 < resource.size() && (resource[i] || resource[i + 1]); i += 2)
        value.push_back(static_cast<char>(resource[i]));
    return value;
}

TEST_F(ModuleImage, VersionResourceCarriesTheProjectsVersion)
{
    const auto resource = image.resource(16); // RT_VERSION
    ASSERT_TRUE(resource) << "no version resource";
    // VS_FIXEDFILEINFO: signature, structure version, then the file version
    // as two words of two 16-bit parts each.
    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    // The fixed information starts at its signature, so each word offset below is counted from
    // there.
    const auto fixed = std::search(resource->begin(), resource->end(), std::begin(signature),
                                   std::end(signature));
    ASSERT_NE(fixed, resource->end()) << "no fixed file information";
    const auto word = [&](size_t offset) {
        const auto p = fixed + static_cast<std::ptrdiff_t>(offset);
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    // For version 1.2.3, word 8 must be 0x00010002 and word 12 must be 0x00030000, with the fourth
    // part zero.
    EXPECT_EQ(word(8), static_cast<uint32_t>(TESSAPINT_VERSION_MAJOR << 16 | TESSAPINT_VERSION_MINOR));
    EXPECT_EQ(word(12), static_cast<uint32_t>(TESSAPINT_VERSION_PATCH << 16));
    EXPECT_EQ(version_string(*resource, "FileVersion"), TESSAPINT_VERSION);
    EXPECT_EQ(version_string(*resource, "ProductVersion"), TESSAPINT_VERSION);
    EXPECT_EQ(version_string(*resource, "ProductName"), "Tessapint");
    EXPECT_EQ(version_string(*resource, "OriginalFilename"), "tessapint.auf");
    EXPECT_NE(version_string(*resource, "FileDescription").find("Tessapint"), std::string::npos);
}

TEST_F(ModuleImage, EveryOtherSlotIsZero)
{
    // These are the nine offsets checked in the descriptor test. The other 26 of the table's 35
    // four-byte slots must be zero.
    const int filled[] = {0, 12, 36, 40, 44, 48, 84, 116, 120};
    for (int offset = 0; offset < 140; offset += 4) {
        if (std::find(std::begin(filled), std::end(filled), offset) == std::end(filled)) {
            EXPECT_EQ(slot(offset), 0u) << "slot at offset " << offset;
        }
    }
}

} // namespace
