// Patches planned one over another and carried out as one: the view reads
// what the patches in turn make of the file, and the flattened patch makes
// the same bytes, with writes that do not overlap (a journal of them puts
// the file back whatever their order) and that reach no byte no patch wrote
// but those past the shortest the file was on the way.

#include "chunks/patched_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/patched_bytes.h"

namespace {

std::string read_all(const ByteSource& source)
{
    std::string bytes(static_cast<std::size_t>(source.size), '\0');
    EXPECT_TRUE(read_bytes(source, 0, bytes.data(), bytes.size()));
    return bytes;
}

void add_write(FilePatch* patch, std::uint64_t offset, const std::string& bytes)
{
    unsigned char* block = patch->add(offset, bytes.size());
    ASSERT_NE(block, nullptr);
    std::memcpy(block, bytes.data(), bytes.size());
}

TEST(PatchedView, ReadsTheBaseWithTheWritesOverItToTheNewSize)
{
    const std::string file = "0123456789";
    const MemoryBytes memory{ reinterpret_cast<const unsigned char*>(file.data()), file.size() };
    FilePatch patch;
    add_write(&patch, 8, "abcd");  // past the old end
    add_write(&patch, 2, "XY");
    add_write(&patch, 3, "Z");     // over the write before it
    patch.newSize = 14;
    const PatchedView view{ memory_source(&memory), &patch };
    const ByteSource source = patched_source(&view);
    EXPECT_EQ(read_all(source), "01XZ4567abcd" + std::string(2, '\0'));
    EXPECT_EQ(read_all(source), patched_bytes(file, patch));
    char past[2];
    EXPECT_FALSE(read_bytes(source, 13, past, 2));
}

// Random chains of patches, each planned on the view of the ones before:
// growing, shrinking, writing over one another and past the end.
TEST(PatchedView, FlattenedPatchesMakeWhatThePatchesInTurnMake)
{
    std::mt19937 random(20270104);
    for (int round = 0; round < 2000; ++round) {
        std::string file(random() % 120, '\0');
        for (char& byte : file) {
            byte = static_cast<char>('a' + random() % 26);
        }
        const MemoryBytes memory{ reinterpret_cast<const unsigned char*>(file.data()), file.size() };
        const ByteSource original = memory_source(&memory);
        const int count = 1 + static_cast<int>(random() % 4);
        std::vector<std::unique_ptr<FilePatch>> patches;
        std::vector<std::unique_ptr<PatchedView>> views;
        std::vector<const FilePatch*> planned;
        ByteSource current = original;
        std::string expected = file;
        std::vector<bool> written;
        std::uint64_t least = file.size();  // past it, the flat patch writes all
        for (int p = 0; p < count; ++p) {
            patches.push_back(std::make_unique<FilePatch>());
            FilePatch& patch = *patches.back();
            const int writes = static_cast<int>(random() % 5);
            for (int w = 0; w < writes; ++w) {
                const std::uint64_t offset = random() % (current.size + 40);
                std::string bytes(random() % 30, '\0');
                for (char& byte : bytes) {
                    byte = static_cast<char>('A' + random() % 26);
                }
                add_write(&patch, offset, bytes);
                if (written.size() < offset + bytes.size()) {
                    written.resize(offset + bytes.size(), false);
                }
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    written[offset + i] = true;
                }
            }
            const std::uint64_t grown = current.size + random() % 60;
            const std::uint64_t shrink = random() % 30;
            patch.newSize = grown > shrink ? grown - shrink : 0;
            expected = patched_bytes(expected, patch);
            least = std::min<std::uint64_t>(least, patch.newSize);
            views.push_back(std::make_unique<PatchedView>(PatchedView{ current, &patch }));
            current = patched_source(views.back().get());
            planned.push_back(&patch);
            ASSERT_EQ(read_all(current), expected) << "round " << round << ", patch " << p;
        }
        FilePatch flat;
        ASSERT_EQ(flatten_patches(original, planned.data(), count, current, &flat), Status::Done);
        ASSERT_EQ(patched_bytes(file, flat), expected) << "round " << round;
        for (int i = 0; i < flat.count; ++i) {
            const PatchWrite& write = flat.writes[i];
            EXPECT_LE(write.offset + write.size, flat.newSize);
            if (i > 0) {
                EXPECT_GT(write.offset, flat.writes[i - 1].offset + flat.writes[i - 1].size);
            }
            for (std::uint64_t at = write.offset; at < write.offset + write.size; ++at) {
                EXPECT_TRUE(at >= least || (at < written.size() && written[at])) << "round " << round;
            }
        }
    }
}

}  // namespace
