// The table of where libsndfile keeps each text (metadata/text_places.h),
// checked against libsndfile itself, both ways: what it writes for a text
// in each container is the table's entry and nothing else, and an entry
// that the table names, put into a file by hand, is what it reads back.

#include "metadata/text_places.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/caf_info.h"
#include "chunks/container.h"
#include "chunks/list.h"
#include "sndfile/sound_file.h"
#include "sndfile/virtual_file.h"
#include "tests/unit/patched_bytes.h"

namespace {

// Ten characters, and the even count matters: with its zero the text takes 11 bytes, so the RIFF
// entry built in with_place needs exactly one pad byte. A probe of odd length would need none
// there.
constexpr const char* PROBE = "Probe text";
const int MAJORS[] = { SF_FORMAT_WAV, SF_FORMAT_RF64, SF_FORMAT_AIFF, SF_FORMAT_CAF };
const ChunkId AIFF_TEXT_CHUNKS[] = { chunk_id("NAME"), chunk_id("AUTH"), chunk_id("(c) "), chunk_id("ANNO"),
                                     chunk_id("APPL") };

std::string id_text(ChunkId id)
{
    // The first character sits in the top byte, so shifting down from 24 bits gives the letters in
    // file order.
    return std::string{ char(id >> 24), char(id >> 16), char(id >> 8), char(id) };
}

// A file libsndfile writes in memory: one frame, and the text if slot > 0.
std::string written(int major, int slot)
{
    VirtualFile file;
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = major | SF_FORMAT_PCM_16;
    {
        // The block ends the writer's life before the bytes are copied below: libsndfile finishes
        // the headers when a handle closes.
        SoundFile writer(sf_open_virtual(&io, SFM_WRITE, &info, &file));
        EXPECT_TRUE(writer) << sf_strerror(nullptr);
        if (slot > 0) {
            // The result goes unchecked because a container may have no place for this text. The
            // file then simply holds none, which is what the table's zero entries expect.
            sf_set_string(writer.get(), slot, PROBE);
        }
        const short silence = 0;
        sf_writef_short(writer.get(), &silence, 1);
    }
    return std::string(reinterpret_cast<const char*>(file.bytes), static_cast<std::size_t>(file.size));
}

// What libsndfile reads for the slot from these bytes.
std::string read_back(const std::string& bytes, int slot)
{
    VirtualFile file;
    file.bytes = static_cast<unsigned char*>(std::malloc(bytes.size()));
    std::memcpy(file.bytes, bytes.data(), bytes.size());
    file.size = file.capacity = static_cast<sf_count_t>(bytes.size());
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    // Declared after file and io, so it is destroyed before the memory it reads from.
    SoundFile reader(sf_open_virtual(&io, SFM_READ, &info, &file));
    EXPECT_TRUE(reader) << sf_strerror(nullptr);
    const char* text = reader ? sf_get_string(reader.get(), slot) : nullptr;
    // The text belongs to the handle, so it is copied out while the reader is still open. A
    // missing text becomes an empty string, which fails the comparison with the probe instead of
    // crashing.
    return text != nullptr ? text : "";
}

// A file's bytes together with the chunks found in them. memory points into bytes and source is
// made from the address of memory, so a copied or moved Walk would still refer to the old object;
// keep it as a local.
struct Walk {
    std::string bytes;
    MemoryBytes memory{};
    ByteSource source;
    Container container;
    explicit Walk(std::string file) : bytes(std::move(file))
    {
        memory = MemoryBytes{ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
        source = memory_source(&memory);
        EXPECT_EQ(read_container(source, &container), Status::Done);
    }
};

// The places a file holds texts in: LIST/INFO entries, AIFF text chunks
// (APPL with its signature), CAF info keys.
std::vector<std::string> text_places(const std::string& file)
{
    Walk walk(file);
    std::vector<std::string> places;
    // Places are kept in file order with duplicates, so a text written twice fails the comparison
    // too.
    for (int i = 0; i < walk.container.count; ++i) {
        const Chunk& chunk = walk.container.chunks[i];
        if (chunk.id == chunk_id("LIST") && chunk.form == chunk_id("INFO")) {
            ListEntries entries;
            EXPECT_EQ(read_list_entries(&walk.container, chunk, walk.source, &entries), Status::Done);
            for (int k = 0; k < entries.count; ++k) {
                places.push_back(id_text(entries.entries[k].id));
            }
        } else if (chunk.id == chunk_id("info")) {
            CafInfo info;
            EXPECT_EQ(read_caf_info(&walk.container, chunk, walk.source, &info), Status::Done);
            for (int k = 0; k < info.count; ++k) {
                places.push_back(info.key(k));
            }
        } else {
            for (ChunkId id : AIFF_TEXT_CHUNKS) {
                if (chunk.id == id) {
                    // The first four bytes of an APPL body say whose chunk it is, so they become
                    // part of the place, after a colon. The id alone would let any application's
                    // chunk pass.
                    places.push_back(id_text(id) + (id == chunk_id("APPL") ? ":" + walk.bytes.substr(chunk_body(chunk), 4) : ""));
                }
            }
        }
    }
    return places;
}

// What the table says libsndfile writes for the row in this container.
std::vector<std::string> expected_places(const TextPlaceRow& row, int major)
{
    // There is no branch for a row without a CAF key, so each row must have one. In the other
    // containers a zero id means that the text has no place.
    if (major == SF_FORMAT_CAF) {
        return { row.cafKey };
    }
    if (major == SF_FORMAT_AIFF) {
        if (row.aiffChunk == 0) {
            return {};
        }
        return { id_text(row.aiffChunk) + (row.aiffChunk == chunk_id("APPL") ? ":" + id_text(LIBSNDFILE_APPL_SIGNATURE) : "") };
    }
    return row.riffInfo != 0 ? std::vector<std::string>{ id_text(row.riffInfo) } : std::vector<std::string>{};
}

// A text-free file of libsndfile's with one chunk more, holding the probe text at this place.
std::string with_place(int major, ChunkId id, const char* cafKey)
{
    // Only CAF uses cafKey and only the others use id; callers pass null or 0 for the one that is
    // ignored.
    Walk walk(written(major, 0));
    std::string chunk;
    const std::string text = PROBE;
    if (major == SF_FORMAT_CAF) {
        const std::string entry = std::string(cafKey) + '\0' + text + '\0';
        // Twelve bytes of header, a big-endian count of one entry, then key and text, each ended
        // by a zero. The explicit length 4 is needed because the literal starts with zero bytes. A
        // five-letter key gives a body of 4 + 6 + 11 = 21 bytes.
        chunk = "info" + std::string(8, '\0') + std::string("\0\0\0\1", 4) + entry;
        put_chunk_header(walk.container, chunk_id("info"), chunk.size() - 12, reinterpret_cast<unsigned char*>(&chunk[0]));
    } else if (major == SF_FORMAT_AIFF) {
        const std::string body = (id == chunk_id("APPL") ? id_text(LIBSNDFILE_APPL_SIGNATURE) : "") + text;
        // The pad byte evens out the chunk but is left out of the size in the header. AIFF texts
        // carry no ending zero: the body is 10 bytes, or 14 with the APPL signature.
        chunk = std::string(8, '\0') + body + (body.size() % 2 ? std::string(1, '\0') : "");
        put_chunk_header(walk.container, id, body.size(), reinterpret_cast<unsigned char*>(&chunk[0]));
    } else {
        std::string entry = std::string(8, '\0') + text + std::string(2, '\0');  // its zero and pad byte
        // The size counts the zero but not the pad byte: 11 for an entry of 8 + 12 = 20 bytes. The
        // LIST around it then claims 4 + 20 = 24.
        put_chunk_header(walk.container, id, text.size() + 1, reinterpret_cast<unsigned char*>(&entry[0]));
        chunk = std::string(8, '\0') + "INFO" + entry;
        put_chunk_header(walk.container, chunk_id("LIST"), chunk.size() - 8, reinterpret_cast<unsigned char*>(&chunk[0]));
    }
    // The index -1 names no existing chunk, so this one is added. The change only points at the
    // bytes of chunk, which must stay as they are from here on.
    const ChunkChange changes[] = { { -1, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size() } };
    FilePatch patch;
    EXPECT_EQ(plan_chunk_changes(&walk.container, changes, 1, walk.source, &patch), Status::Done);
    return patched_bytes(walk.bytes, patch);
}

// Whatever is not matched is called CAF, so a container added to MAJORS needs a name here as well.
const char* major_name(int major)
{
    return major == SF_FORMAT_WAV ? "WAV" : major == SF_FORMAT_RF64 ? "RF64" : major == SF_FORMAT_AIFF ? "AIFF" : "CAF";
}

}  // namespace

TEST(TextPlaces, AreWhereLibsndfileWritesEachText)
{
    for (int major : MAJORS) {
        // The baseline: without a text no place is in use, so whatever the loop below finds comes
        // from the slot it set.
        EXPECT_EQ(text_places(written(major, 0)), std::vector<std::string>{}) << major_name(major);
        for (const TextPlaceRow& row : TEXT_PLACES) {
            SCOPED_TRACE(std::string(major_name(major)) + ", slot " + std::to_string(row.slot));
            // Places are compared, not wording, since libsndfile adds its own name to a software
            // text when writing.
            EXPECT_EQ(text_places(written(major, row.slot)), expected_places(row, major));
        }
    }
}

TEST(TextPlaces, AreWhereLibsndfileReadsEachText)
{
    for (int major : MAJORS) {
        for (const TextPlaceRow& row : TEXT_PLACES) {
            SCOPED_TRACE(std::string(major_name(major)) + ", slot " + std::to_string(row.slot));
            if (major == SF_FORMAT_CAF) {
                EXPECT_EQ(read_back(with_place(major, 0, row.cafKey), row.slot), PROBE);
                // A second key that libsndfile accepts for the same slot when reading, though
                // expected_places lists only cafKey as written.
                if (row.cafAlsoRead != nullptr) {
                    EXPECT_EQ(read_back(with_place(major, 0, row.cafAlsoRead), row.slot), PROBE);
                }
                continue;
            }
            const ChunkId id = major == SF_FORMAT_AIFF ? row.aiffChunk : row.riffInfo;
            // A row with no place in this container gives no chunk to build, so it is passed over.
            if (id != 0) {
                // libsndfile appends nothing when it reads: the text as it stands.
                EXPECT_EQ(read_back(with_place(major, id, nullptr), row.slot), PROBE);
            }
        }
    }
}
