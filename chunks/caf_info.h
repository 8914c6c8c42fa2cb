#pragma once
// A CAF info chunk: a 32-bit count of entries, then each entry's key and
// value, each a text ending in a zero byte. Rebuilt entry by entry, so that
// the entries kept keep their bytes.

#include <cstddef>
#include <cstdint>

#include "base/owned.h"
#include "base/status.h"
#include "chunks/container.h"

struct CafInfo {
    HeapBlock<unsigned char> body;  // the chunk's body, read whole
    std::size_t size = 0;
    std::size_t* starts = nullptr;  // heap: where each entry starts in body; entry i ends where i + 1 starts
    int count = 0;
    std::size_t restStart = 0;      // bytes from here on do not read as an entry (no zero byte): kept as they are

    CafInfo() = default;
    CafInfo(const CafInfo&) = delete;
    CafInfo& operator=(const CafInfo&) = delete;
    ~CafInfo() { std::free(starts); }

    const char* key(int entry) const { return reinterpret_cast<const char*>(body.get() + starts[entry]); }
    std::size_t entry_end(int entry) const { return entry + 1 < count ? starts[entry + 1] : restStart; }
};

// Done, NoMemory, or Refused with the container's fault Unreadable.
Status read_caf_info(Container* container, const Chunk& info, const ByteSource& source, CafInfo* parsed);

// A whole info chunk in *chunk: old's entries (old may be null) but those
// whose key is one of `dropped` (droppedCount texts), then `added` (whole
// entries), then old's rest; its count is that of the entries it holds.
Status make_caf_info_chunk(const Container& container, const CafInfo* old, const char* const* dropped, int droppedCount,
                           const unsigned char* added, std::size_t addedSize, int addedCount,
                           HeapBlock<unsigned char>* chunk, std::size_t* size);
