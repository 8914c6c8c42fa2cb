/*
 * Shows a file as it would stand after a patch, without writing it, and folds several successive
 * patches into one. patched_source wraps a view as a ByteSource, so code that walks files can read
 * the patched state. flatten_patches takes from the patches only where bytes may have changed, and
 * reads the bytes themselves from the final state.
 */
#include "chunks/patched_view.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

bool read_patched(void* context, std::uint64_t offset, void* into, std::size_t size)
{
    const PatchedView& view = *static_cast<const PatchedView*>(context);
    // Compared by subtraction, since offset + size could wrap around. Past this test the sum is at
    // most newSize.
    if (offset > view.patch->newSize || size > view.patch->newSize - offset) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(into);
    const std::uint64_t end = offset + size;
    // The base where it reaches, zeros beyond.
    std::memset(bytes, 0, size);
    if (offset < view.base.size) {
        const std::uint64_t baseEnd = std::min(end, view.base.size);
        // With a base of 100 bytes, a read of 30 at 90 takes 10 from the base and leaves 20 zeros.
        if (!read_bytes(view.base, offset, bytes, static_cast<std::size_t>(baseEnd - offset))) {
            return false;
        }
    }
    // Then each write in its order, as the file transaction carries them out.
    for (int i = 0; i < view.patch->count; ++i) {
        const PatchWrite& write = view.patch->writes[i];
        const std::uint64_t from = std::max(offset, write.offset);
        const std::uint64_t to = std::min(end, write.offset + write.size);
        if (from < to) {
            // Where writes overlap, the later one wins. For that same read, a write of 10 bytes at
            // 95 lands at bytes + 5.
            std::memcpy(bytes + (from - offset), write.bytes + (from - write.offset), static_cast<std::size_t>(to - from));
        }
    }
    return true;
}

}  // namespace

ByteSource patched_source(const PatchedView* view)
{
    ByteSource source;
    source.read = read_patched;
    // The source keeps this pointer, so the view must outlive it. read_patched takes it back as
    // const and changes nothing through it.
    source.context = const_cast<PatchedView*>(view);
    source.size = view->patch->newSize;
    return source;
}

Status flatten_patches(const ByteSource& original, const FilePatch* const* patches, int count,
                       const ByteSource& final, FilePatch* flat)
{
    struct Range {
        std::uint64_t from;
        std::uint64_t to;
    };
    try {
        std::vector<Range> ranges;
        std::uint64_t least = original.size;
        for (int p = 0; p < count; ++p) {
            for (int i = 0; i < patches[p]->count; ++i) {
                const PatchWrite& write = patches[p]->writes[i];
                ranges.push_back({ write.offset, write.offset + write.size });
            }
            least = std::min(least, patches[p]->newSize);
        }
        // Past the shortest the file was on the way (its old end, or where a
        // patch cut it), every byte it ends with is written: the old bytes
        // there are gone.
        if (final.size > least) {
            // If 100 bytes are cut to 80 and then grown to 120, least is 80 and all of 80 to 120
            // is written, even where no patch wrote.
            ranges.push_back({ least, final.size });
        }
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.from < b.from; });
        std::vector<Range> merged;
        for (const Range& range : ranges) {
            const Range clipped{ range.from, std::min(range.to, final.size) };
            if (clipped.from >= clipped.to) {
                continue;
            }
            // Sorting by start makes the last merged range the only one to compare with. Ranges
            // that merely touch are joined too: 10 to 20 and 20 to 30 become one write.
            if (!merged.empty() && clipped.from <= merged.back().to) {
                merged.back().to = std::max(merged.back().to, clipped.to);
            } else {
                merged.push_back(clipped);
            }
        }
        for (const Range& range : merged) {
            const std::size_t size = static_cast<std::size_t>(range.to - range.from);
            unsigned char* block = flat->add(range.from, size);
            if (block == nullptr) {
                return Status::NoMemory;
            }
            if (!read_bytes(final, range.from, block, size)) {
                return Status::Refused;
            }
        }
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
    flat->newSize = final.size;
    return Status::Done;
}
