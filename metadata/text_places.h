#pragma once
// Where libsndfile keeps each text in the containers sonatil edits itself,
// as its readers take them (libsndfile 1.2: wavlike_subchunk_parse,
// aiff_read_header, caf_read_strings): the LIST/INFO entry of WAV and RF64,
// the AIFF chunk, the CAF info key. The bytes of a new text are libsndfile's
// own (metadata/string_store.cpp has it write them); this table says which
// old entries the new one replaces. tests/unit/text_places_test.cpp checks
// every row against libsndfile, both ways.

#include <sndfile.h>

#include <iterator>

#include "chunks/container.h"

struct TextPlaceRow {
    int slot;
    ChunkId riffInfo;         // 0 where libsndfile keeps no such text
    ChunkId aiffChunk;        // 0 likewise
    const char* cafKey;       // the key libsndfile writes
    const char* cafAlsoRead;  // another key it reads as the same text, or null
};

inline constexpr TextPlaceRow TEXT_PLACES[] = {
    { SF_STR_TITLE, chunk_id("INAM"), chunk_id("NAME"), "title", nullptr },
    { SF_STR_COPYRIGHT, chunk_id("ICOP"), chunk_id("(c) "), "copyright", nullptr },
    { SF_STR_SOFTWARE, chunk_id("ISFT"), chunk_id("APPL"), "software", nullptr },
    { SF_STR_ARTIST, chunk_id("IART"), chunk_id("AUTH"), "artist", nullptr },
    { SF_STR_COMMENT, chunk_id("ICMT"), chunk_id("ANNO"), "comment", "comments" },
    { SF_STR_DATE, chunk_id("ICRD"), 0, "date", nullptr },
    { SF_STR_ALBUM, chunk_id("IPRD"), 0, "album", nullptr },
    { SF_STR_LICENSE, 0, 0, "license", nullptr },
    { SF_STR_TRACKNUMBER, chunk_id("ITRK"), 0, "tracknumber", nullptr },
    { SF_STR_GENRE, chunk_id("IGNR"), 0, "genre", nullptr },
};

// libsndfile reads every APPL chunk of an AIFF file as its software text, but
// writes its own with this signature: only those are its, the others belong
// to the programs that wrote them.
inline constexpr ChunkId LIBSNDFILE_APPL_SIGNATURE = chunk_id("m3ga");

// The row of a slot, or null.
inline const TextPlaceRow* text_place(int slot)
{
    for (const TextPlaceRow& row : TEXT_PLACES) {
        if (row.slot == slot) {
            return &row;
        }
    }
    return nullptr;
}
