/*
 * Checks what the module hands its host editor: the FILTER_DLL record from GetFilterTable, and the
 * 16-byte project block passed through project_save and project_load. The Descriptor tests compare
 * the record's fields with the values and hooks the editor reads, and require every other field to
 * be zero or null. The ProjectBlock tests read the block back through save_block, or through
 * block_at_load, which is taken during static initialisation. A load changes the module's own
 * block, so any save made after it in the same process sees the loaded bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "dither/dither.h"
#include "module/descriptor.h"
#include "module/project.h"
#include "standin_host/cp932.h"
#include "tessapint_version.h"

namespace {

TEST(Descriptor, GetFilterTableHandsOutOneUnchangingRecord)
{
    FILTER_DLL *first = GetFilterTable();
    // The copy is taken before the record is asked for again, so the memcmp shows whether a later
    // call rewrites any field.
    const FILTER_DLL copy = *first;
    EXPECT_EQ(GetFilterTable(), first);
    EXPECT_EQ(first, &filter_table);
    EXPECT_EQ(std::memcmp(&copy, GetFilterTable(), sizeof copy), 0);
}

TEST(Descriptor, ValuesTheEditorReads)
{
    const FILTER_DLL &t = *GetFilterTable();
    EXPECT_EQ(t.flag, 0x40000);
    EXPECT_STREQ(t.name, "Tessapint");
    ASSERT_NE(t.information, nullptr);
    EXPECT_STREQ(t.information, "Tessapint version " TESSAPINT_VERSION);
    EXPECT_EQ(t.func_proc, &dither_proc);
    EXPECT_EQ(t.func_project_load, &project_load);
    EXPECT_EQ(t.func_project_save, &project_save);

    ASSERT_EQ(t.check_n, 2);
    EXPECT_EQ(t.check_default[0], 0);
    EXPECT_EQ(t.check_default[1], 0);
    // The light-kernel label comes first.
    EXPECT_EQ(std::string(t.check_name[0]), cp932("軽いフィルタを使う"));
    EXPECT_EQ(std::string(t.check_name[1]), cp932("右半分にはフィルタをかけない"));
    // Each label has 9 and 14 characters, two bytes each in CP932, giving 18 and 28 bytes.
    EXPECT_EQ(std::strlen(t.check_name[0]), 18u);
    EXPECT_EQ(std::strlen(t.check_name[1]), 28u);
}

TEST(Descriptor, EverythingElseIsEmpty)
{
    const FILTER_DLL &t = *GetFilterTable();
    // Pairing each field's name with its check lets a failure name the field that is not empty.
    const struct {
        const char *member;
        bool empty;
    } members[] = {
        {"x", t.x == 0},
        {"y", t.y == 0},
        {"track_n", t.track_n == 0},
        {"track_name", t.track_name == nullptr},
        {"track_default", t.track_default == nullptr},
        {"track_s", t.track_s == nullptr},
        {"track_e", t.track_e == nullptr},
        {"func_init", t.func_init == nullptr},
        {"func_exit", t.func_exit == nullptr},
        {"func_update", t.func_update == nullptr},
        {"func_WndProc", t.func_WndProc == nullptr},
        {"ex_data_ptr", t.ex_data_ptr == nullptr},
        {"ex_data_size", t.ex_data_size == 0},
        {"func_save_start", t.func_save_start == nullptr},
        {"func_save_end", t.func_save_end == nullptr},
        {"ex_data_def", t.ex_data_def == nullptr},
        {"func_is_saveframe", t.func_is_saveframe == nullptr},
        {"func_modify_title", t.func_modify_title == nullptr},
        {"dll_path", t.dll_path == nullptr},
    };
    for (const auto &m : members)
        EXPECT_TRUE(m.empty) << m.member;
}

using Block = std::array<unsigned char, 16>;

Block save_block()
{
    Block block;
    // Bytes that project_save does not write stay 0xEE, so a partial write fails the comparison
    // instead of passing as zeros.
    block.fill(0xEE);
    int size = 0;
    EXPECT_EQ(project_save(nullptr, nullptr, block.data(), &size), TRUE);
    EXPECT_EQ(size, 16);
    return block;
}

// The block as the module loads it, taken while the program starts, before
// any test has loaded one, so the suite may run in any order.
const Block block_at_load = [] {
    Block block;
    block.fill(0xEE);
    int size = 0;
    project_save(nullptr, nullptr, block.data(), &size);
    return block;
}();

TEST(ProjectBlock, StartsAsSixteenZeroBytes)
{
    EXPECT_EQ(block_at_load, Block{});
}

TEST(ProjectBlock, SaveWithoutDataOnlyReportsTheSize)
{
    int size = -1;
    EXPECT_EQ(project_save(nullptr, nullptr, nullptr, &size), TRUE);
    EXPECT_EQ(size, 16);
}

TEST(ProjectBlock, OnlyABlockOfExactlySixteenBytesIsTaken)
{
    // Sixteen distinct bytes show whether each byte lands in its own place when the block is saved
    // back.
    const Block loaded = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(project_load(nullptr, nullptr, const_cast<unsigned char *>(loaded.data()), 16),
              TRUE);
    EXPECT_EQ(save_block(), loaded);
    EXPECT_EQ(project_data[0], 0x04030201u); // words lie in memory as they are saved

    unsigned char other[32];
    std::memset(other, 0x5A, sizeof other);
    // Each size misses 16 by some amount, including a negative one; the load still returns TRUE
    // but must leave the earlier block unchanged.
    for (int size : {0, 15, 17, 32, -16}) {
        EXPECT_EQ(project_load(nullptr, nullptr, other, size), TRUE) << size;
        EXPECT_EQ(save_block(), loaded) << "a load of " << size << " bytes changed the block";
    }
    // A block that says 16 bytes but brings none is ignored, too.
    EXPECT_EQ(project_load(nullptr, nullptr, nullptr, 16), TRUE);
    EXPECT_EQ(save_block(), loaded);
}

} // namespace
