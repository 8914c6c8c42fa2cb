/*
 * Turns the bodies of cue, adtl and AIFF marker chunks into vectors of records and builds such
 * bodies from them. Each parser clears its output first, returns false only when the leading count
 * or list type cannot be read, and otherwise keeps the records that stand before a cut. The
 * builders work out counts, sizes and pad bytes from the records alone. Cue points and adtl
 * entries are tied only by the cue id, and nothing here checks that an entry's id has a point.
 */
#include "chunks/cue_points.h"

#include <iterator>

namespace {

// The order here is the order of the words in the file. Reading, writing and comparing all go
// through this table, so a field missing from it would be dropped by all three.
constexpr WordField<CuePoint> CUE_POINT_FIELDS[] = {
    { &CuePoint::id },         { &CuePoint::position },   { &CuePoint::chunkId, true },
    { &CuePoint::chunkStart }, { &CuePoint::blockStart }, { &CuePoint::sampleOffset },
};
// Six words of 4 bytes: 24 bytes a point.
constexpr std::size_t CUE_POINT_SIZE = 4 * std::size(CUE_POINT_FIELDS);
constexpr std::uint32_t ADTL = four_cc("adtl");
constexpr std::size_t LTXT_FIELDS_SIZE = 20;  // cue id to code page, before the text

// An ltxt entry's fields after its cue id.
template <typename Fields, typename Record>
void region_fields(Fields&& fields, Record& entry)
{
    // One sequence serves both directions: parse_adtl_list passes a FieldReader and
    // build_adtl_list a FieldWriter, so the two cannot drift apart. Two 4-byte and four 2-byte
    // fields make 16 bytes, which with the cue id are the 20 of LTXT_FIELDS_SIZE.
    fields.u32(entry.sampleLength);
    fields.id(entry.purpose);
    fields.u16(entry.country);
    fields.u16(entry.language);
    fields.u16(entry.dialect);
    fields.u16(entry.codePage);
}

bool is_entry_kind(std::uint32_t id)
{
    return id == static_cast<std::uint32_t>(AdtlKind::Label) || id == static_cast<std::uint32_t>(AdtlKind::Note) ||
           id == static_cast<std::uint32_t>(AdtlKind::LabeledText);
}

// A text that ends a sub-chunk: up to its first NUL, or all of it.
std::string trailing_text(ChunkReader& reader)
{
    return read_text(reader, reader.left);
}

// A text with its NUL (a ZSTR); the caller pads the entry to an even size.
void put_terminated_text(ChunkBytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\0');
}

}  // namespace

bool CuePoint::operator==(const CuePoint& other) const
{
    return same_words(CUE_POINT_FIELDS, *this, other);
}

bool AdtlEntry::operator==(const AdtlEntry& other) const
{
    // The region fields count for labels and notes too. Parsed ones keep the defaults there, so
    // they compare equal; a label given a sampleLength by hand differs, though it builds the same
    // bytes.
    return kind == other.kind && cueId == other.cueId && text == other.text && sampleLength == other.sampleLength &&
           purpose == other.purpose && country == other.country && language == other.language &&
           dialect == other.dialect && codePage == other.codePage;
}

bool AiffMarker::operator==(const AiffMarker& other) const
{
    return id == other.id && position == other.position && name == other.name;
}

bool parse_cue_chunk(const unsigned char* body, std::size_t size, std::vector<CuePoint>* points)
{
    points->clear();
    ChunkReader reader(body, size);
    const std::uint32_t count = read_u32(reader);
    if (reader.failed) {
        return false;
    }
    // The stored count is only an upper limit. With a count of 5 and 50 bytes left, 50 / 24 gives
    // 2 points, and the 2 bytes over are ignored. Bounding it before the reserve also keeps a
    // false count from asking for a huge block.
    const std::size_t fitting = reader.left / CUE_POINT_SIZE;
    const std::size_t taken = count < fitting ? count : fitting;
    points->reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        CuePoint point;
        read_words(reader, CUE_POINT_FIELDS, &point);
        points->push_back(point);
    }
    return true;
}

ChunkBytes build_cue_chunk(const std::vector<CuePoint>& points)
{
    ChunkBytes bytes;
    bytes.reserve(4 + CUE_POINT_SIZE * points.size());
    put_u32(bytes, static_cast<std::uint32_t>(points.size()));
    for (const CuePoint& point : points) {
        put_words(bytes, CUE_POINT_FIELDS, point);
    }
    return bytes;
}

bool parse_adtl_list(const unsigned char* body, std::size_t size, std::vector<AdtlEntry>* entries)
{
    entries->clear();
    ChunkReader list(body, size);
    if (read_four_cc(list) != ADTL || list.failed) {
        return false;
    }
    while (list.left >= 8) {
        const std::uint32_t id = read_four_cc(list);
        const std::uint32_t length = read_u32(list);
        const unsigned char* content = read_bytes(list, length);
        if (content == nullptr) {
            break;
        }
        // The pad byte after an odd entry; a list that ends without it is read all the same.
        if (length % 2 != 0 && list.left > 0) {
            // Taken before any entry is skipped, so that each `continue` below leaves the list at
            // the next entry's header.
            read_bytes(list, 1);
        }
        // A reader of its own confines the fields and the text to this entry, whatever its content
        // holds.
        ChunkReader entry(content, length);
        if (!is_entry_kind(id) || length < 4) {
            continue;
        }
        AdtlEntry read;
        read.kind = static_cast<AdtlKind>(id);
        read.cueId = read_u32(entry);
        if (read.kind == AdtlKind::LabeledText) {
            // The cue id is already read, so 16 of the 20 bytes must remain. A shorter ltxt is
            // skipped alone and the walk goes on.
            if (entry.left < LTXT_FIELDS_SIZE - 4) {
                continue;
            }
            region_fields(FieldReader{ entry }, read);
        }
        read.text = trailing_text(entry);
        entries->push_back(std::move(read));
    }
    return true;
}

ChunkBytes build_adtl_list(const std::vector<AdtlEntry>& entries)
{
    ChunkBytes bytes;
    put_four_cc(bytes, ADTL);
    for (const AdtlEntry& entry : entries) {
        ChunkBytes content;
        put_u32(content, entry.cueId);
        if (entry.kind == AdtlKind::LabeledText) {
            region_fields(FieldWriter{ content }, entry);
            // An ltxt without text ends after its 20 bytes, without a NUL; a label or note gets
            // its NUL even when empty.
            if (!entry.text.empty()) {
                put_terminated_text(content, entry.text);
            }
        } else {
            put_terminated_text(content, entry.text);
        }
        put_four_cc(bytes, static_cast<std::uint32_t>(entry.kind));
        // The size leaves out the pad byte. A label "ab" has 4 + 2 + 1 = 7 bytes of content: 7 is
        // stored, and a zero follows to make 8.
        put_u32(bytes, static_cast<std::uint32_t>(content.size()));
        bytes.insert(bytes.end(), content.begin(), content.end());
        if (content.size() % 2 != 0) {
            bytes.push_back('\0');
        }
    }
    return bytes;
}

const std::string* label_of(const std::vector<AdtlEntry>& entries, std::uint32_t cueId)
{
    for (const AdtlEntry& entry : entries) {
        if (entry.kind == AdtlKind::Label && entry.cueId == cueId) {
            // Points into the vector: it holds only until the entries are changed or destroyed.
            return &entry.text;
        }
    }
    return nullptr;
}

bool parse_aiff_markers(const unsigned char* body, std::size_t size, std::vector<AiffMarker>* markers)
{
    markers->clear();
    ChunkReader reader(body, size, ByteOrder::Big);
    const std::uint16_t count = read_u16(reader);
    if (reader.failed) {
        return false;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        AiffMarker marker;
        marker.id = read_i16(reader);
        marker.position = read_u32(reader);
        const std::uint8_t length = read_u8(reader);
        const unsigned char* name = read_bytes(reader, length);
        if (name == nullptr) {
            break;
        }
        // A Pascal string and its length byte fill an even number of bytes.
        if (length % 2 == 0) {
            // The length byte counts towards the even total, so it is the even names that take a
            // pad: "ab" fills 1 + 2 bytes and needs one more.
            read_bytes(reader, 1);
        }
        marker.name.assign(reinterpret_cast<const char*>(name), length);
        markers->push_back(std::move(marker));
        // Tested after the marker is stored: a last marker whose name is whole but whose pad byte
        // is missing is still kept.
        if (reader.failed) {
            break;
        }
    }
    return true;
}

ChunkBytes build_aiff_markers(const std::vector<AiffMarker>& markers)
{
    ChunkBytes bytes;
    put_u16(bytes, static_cast<std::uint16_t>(markers.size()), ByteOrder::Big);
    for (const AiffMarker& marker : markers) {
        put_u16(bytes, static_cast<std::uint16_t>(marker.id), ByteOrder::Big);
        put_u32(bytes, marker.position, ByteOrder::Big);
        // The length must fit in one byte. A name of 300 bytes keeps its first 255, which with the
        // length byte make 256 and need no pad.
        const std::size_t length = marker.name.size() < PASCAL_MOST ? marker.name.size() : PASCAL_MOST;
        put_u8(bytes, static_cast<std::uint8_t>(length));
        bytes.insert(bytes.end(), marker.name.begin(), marker.name.begin() + static_cast<std::ptrdiff_t>(length));
        if (length % 2 == 0) {
            bytes.push_back('\0');
        }
    }
    return bytes;
}

const AiffMarker* aiff_marker_of_id(const std::vector<AiffMarker>& markers, std::int16_t id)
{
    for (const AiffMarker& marker : markers) {
        if (marker.id == id) {
            return &marker;
        }
    }
    return nullptr;
}
