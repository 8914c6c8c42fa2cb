#pragma once
// The bytes a FilePatch makes of a file held in memory, as the file
// transaction would make them on disk: each write in order, then the size.

#include <cstring>
#include <string>

#include "base/file_patch.h"

inline std::string patched_bytes(const std::string& file, const FilePatch& patch)
{
    std::string out = file;
    for (int i = 0; i < patch.count; ++i) {
        const PatchWrite& w = patch.writes[i];
        if (out.size() < w.offset + w.size) {
            out.resize(w.offset + w.size, '\0');
        }
        if (w.size > 0) {
            std::memcpy(&out[w.offset], w.bytes, w.size);
        }
    }
    out.resize(patch.newSize, '\0');
    return out;
}
