#pragma once
// An edit of a file as bytes: blocks to write at offsets, then the size the
// file ends with. The chunk editor (chunks/) plans one; the file transaction
// (files/) carries it out under a journal and can undo it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/owned.h"

struct PatchWrite {
    std::uint64_t offset = 0;
    unsigned char* bytes = nullptr;  // heap block of size bytes, owned by the patch
    std::size_t size = 0;
};

struct FilePatch {
    PatchWrite* writes = nullptr;
    int count = 0;
    int capacity = 0;
    std::uint64_t newSize = 0;

    FilePatch() = default;
    FilePatch(const FilePatch&) = delete;
    FilePatch& operator=(const FilePatch&) = delete;
    ~FilePatch()
    {
        for (int i = 0; i < count; ++i) {
            std::free(writes[i].bytes);
        }
        std::free(writes);
    }

    // A block of size zeroed bytes to write at offset, or null when memory ran out.
    unsigned char* add(std::uint64_t offset, std::size_t size)
    {
        if (!room_for_one_more(&writes, &capacity, count)) {
            return nullptr;
        }
        auto* block = static_cast<unsigned char*>(std::calloc(size > 0 ? size : 1, 1));
        if (block == nullptr) {
            return nullptr;
        }
        writes[count++] = PatchWrite{ offset, block, size };
        return block;
    }
};
