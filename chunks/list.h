#pragma once
// The entries of a RIFF LIST chunk (INFO texts, adtl labels): each an id, a
// size and a body padded to an even length, after the list's four-byte type.
// A list is rebuilt entry by entry, so that the entries kept keep their bytes.

#include <cstddef>
#include <cstdint>

#include "base/owned.h"
#include "base/status.h"
#include "chunks/container.h"

struct ListEntry {
    ChunkId id = 0;
    std::uint64_t offset = 0;  // of its header, in the file
    std::uint64_t end = 0;     // past its body and pad byte
};

struct ListEntries {
    ListEntry* entries = nullptr;  // heap
    int count = 0;
    // From here to the end of the body the bytes do not read as entries
    // (a last entry cut short): kept as they are, after the entries.
    std::uint64_t restOffset = 0;
    std::uint64_t bodyEnd = 0;

    ListEntries() = default;
    ListEntries(const ListEntries&) = delete;
    ListEntries& operator=(const ListEntries&) = delete;
    ~ListEntries() { std::free(entries); }
};

// Done or NoMemory (Refused with the container's fault Unreadable when a read fails).
Status read_list_entries(Container* container, const Chunk& list, const ByteSource& source, ListEntries* entries);

// A whole LIST chunk of this form (header, body, pad) in *chunk: the entries
// in `first` (whole entries as a list holds them), then the entries of `old`
// (null for none) but those with id `dropped`, then old's rest as it was.
Status make_list_chunk(Container* container, ChunkId form, const unsigned char* first, std::size_t firstSize,
                       const ListEntries* old, ChunkId dropped, const ByteSource& source, HeapBlock<unsigned char>* chunk,
                       std::size_t* size);
