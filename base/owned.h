#pragma once
// What a command owns for the length of one call, released when its owner
// goes out of scope: blocks of the library's own heap and lists of heap texts.
// (libsndfile handles have their owner in sndfile/sound_file.h.)

#include <cstdlib>
#include <memory>

struct HeapFree {
    template <typename T>
    void operator()(T* block) const { std::free(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T, HeapFree>;
using HeapText = HeapBlock<char>;

// Room for one more item in a heap array of *capacity items that holds
// count: doubled when full. False when memory ran out (the array stays).
template <typename T>
bool room_for_one_more(T** items, int* capacity, int count)
{
    if (count < *capacity) {
        return true;
    }
    const int grown = *capacity == 0 ? 8 : *capacity * 2;
    auto* larger = static_cast<T*>(std::realloc(*items, sizeof(T) * static_cast<std::size_t>(grown)));
    if (larger == nullptr) {
        return false;
    }
    *items = larger;
    *capacity = grown;
    return true;
}

// A column of heap texts, freed with its entries.
struct TextList {
    char** entries = nullptr;
    int count = 0;

    TextList() = default;
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;
    ~TextList()
    {
        if (entries == nullptr) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            std::free(entries[i]);
        }
        std::free(entries);
    }

    // `rows` empty entries; false when memory runs out. At least one entry is
    // allocated, so that 0 rows is not taken for exhausted memory.
    bool allocate(int rows)
    {
        count = rows > 0 ? rows : 0;
        entries = static_cast<char**>(std::calloc(rows > 0 ? static_cast<std::size_t>(rows) : 1, sizeof(char*)));
        if (entries == nullptr) {
            count = 0;
        }
        return entries != nullptr;
    }
};
