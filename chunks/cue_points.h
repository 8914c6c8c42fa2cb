#pragma once
// Markers: the RIFF `cue ` chunk (points in the samples), the `LIST` chunk of
// type `adtl` that names them (labl, note and ltxt entries, each tied to a
// cue point by its id), and AIFF's `MARK` chunk, whose markers carry their
// names themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk_bytes.h"

struct CuePoint {
    std::uint32_t id = 0;
    std::uint32_t position = 0;  // in the play order of a playlist
    std::uint32_t chunkId = four_cc("data");
    std::uint32_t chunkStart = 0;
    std::uint32_t blockStart = 0;
    std::uint32_t sampleOffset = 0;  // the frame, counted from 0, in uncompressed data
    bool operator==(const CuePoint& other) const;
};

enum class AdtlKind : std::uint32_t {
    Label = four_cc("labl"),
    Note = four_cc("note"),
    LabeledText = four_cc("ltxt"),  // a region: a length of samples, with an optional text
};

struct AdtlEntry {
    AdtlKind kind = AdtlKind::Label;
    std::uint32_t cueId = 0;
    std::string text;
    // ltxt only.
    std::uint32_t sampleLength = 0;
    std::uint32_t purpose = four_cc("rgn ");
    std::uint16_t country = 0;
    std::uint16_t language = 0;
    std::uint16_t dialect = 0;
    std::uint16_t codePage = 0;
    bool operator==(const AdtlEntry& other) const;
};

// A `cue ` body: false when it is too short for its count. A count larger
// than the points that fit (a file cut off) reads the points that do.
bool parse_cue_chunk(const unsigned char* body, std::size_t size, std::vector<CuePoint>* points);
ChunkBytes build_cue_chunk(const std::vector<CuePoint>& points);

// A LIST body: false unless its type is adtl. Entries of other kinds are
// skipped; an entry cut off by the end of the list ends it.
bool parse_adtl_list(const unsigned char* body, std::size_t size, std::vector<AdtlEntry>* entries);
// The body of a LIST chunk of type adtl, each entry padded to an even size.
ChunkBytes build_adtl_list(const std::vector<AdtlEntry>& entries);

// The text of the first label of the cue point, or null.
const std::string* label_of(const std::vector<AdtlEntry>& entries, std::uint32_t cueId);

// The bytes of an AIFF marker's name at most (a Pascal string).
inline constexpr std::size_t PASCAL_MOST = 255;

struct AiffMarker {
    std::int16_t id = 0;
    std::uint32_t position = 0;  // the frame, counted from 0, that the marker stands before
    std::string name;  // all the bytes the length counts: libsndfile counts a NUL of its own
    bool operator==(const AiffMarker& other) const;
};

// A MARK body: false when it is too short for its count's first marker; a
// marker cut off ends the list. Names longer than 255 bytes are cut.
bool parse_aiff_markers(const unsigned char* body, std::size_t size, std::vector<AiffMarker>* markers);
ChunkBytes build_aiff_markers(const std::vector<AiffMarker>& markers);
// The first marker of this id, or null.
const AiffMarker* aiff_marker_of_id(const std::vector<AiffMarker>& markers, std::int16_t id);
