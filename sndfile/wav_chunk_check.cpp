#include "sndfile/wav_chunk_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The walk below follows libsndfile's own, including its quirks, so that it
// reaches each LIST chunk where libsndfile does: where the two could part, it
// goes on rather than stop, since stopping early could miss a chunk that
// libsndfile would spin on. Sizes are 32-bit and wrap as libsndfile's do.

namespace {

constexpr std::uint32_t four_cc(const char (&id)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[3]));
}

constexpr std::uint32_t RIFF = four_cc("RIFF");
constexpr std::uint32_t RIFX = four_cc("RIFX");
constexpr std::uint32_t RF64 = four_cc("RF64");
constexpr std::uint32_t WAVE = four_cc("WAVE");
constexpr std::uint32_t FMT = four_cc("fmt ");
constexpr std::uint32_t DATA = four_cc("data");
constexpr std::uint32_t FACT = four_cc("fact");
constexpr std::uint32_t SMPL = four_cc("smpl");
constexpr std::uint32_t ACID = four_cc("acid");
constexpr std::uint32_t DS64 = four_cc("ds64");
constexpr std::uint32_t LIST = four_cc("LIST");
constexpr std::uint32_t INFO = four_cc("INFO");
constexpr std::uint32_t ADTL = four_cc("adtl");
constexpr std::uint32_t EXIF = four_cc("exif");
constexpr std::uint32_t LABL = four_cc("labl");
// An ID3v1 trailer ends some files: "TAG" and 125 bytes.
constexpr std::uint32_t TAG = four_cc("TAG\0");
constexpr std::uint32_t TAG_MASK = 0xffffff00u;
constexpr long long TAG_SIZE = 128;

// Sub-chunks of a LIST chunk that libsndfile reads into a 2048-byte buffer,
// so that it refuses any larger size before it could wrap.
constexpr std::uint32_t BUFFERED_SUBCHUNKS[] = {
    four_cc("ISFT"), four_cc("ICOP"), four_cc("IARL"), four_cc("IART"), four_cc("ICMT"),
    four_cc("ICRD"), four_cc("IENG"), four_cc("IGNR"), four_cc("INAM"), four_cc("IPRD"),
    four_cc("ISBJ"), four_cc("ISRC"), four_cc("IAUT"), four_cc("ITRK"),
};
constexpr std::uint32_t SUBCHUNK_BUFFER = 2048;
// Sub-chunks after which libsndfile reads nothing more of the LIST chunk.
constexpr std::uint32_t FINAL_SUBCHUNKS[] = { four_cc("DISP"), four_cc("ltxt"), four_cc("note") };

// Exif entries: a size and a text that libsndfile reads into a 4096-byte buffer.
constexpr std::uint32_t EXIF_VERSION = four_cc("ever");
constexpr std::uint32_t EXIF_BLOCK = four_cc("olym");
constexpr std::uint32_t EXIF_MODEL = four_cc("emdl");
constexpr std::uint32_t EXIF_TEXTS[] = {
    four_cc("emnt"), four_cc("emdl"), four_cc("ecor"), four_cc("etim"), four_cc("erel"), four_cc("eucm"),
};
constexpr std::uint32_t EXIF_BUFFER = 4096;

// libsndfile stops at a chunk of a marker it does not know whose size is past this.
constexpr std::uint32_t ABSURD_CHUNK_SIZE = 0xffff0000u;
constexpr std::uint32_t BACKWARDS = 0x80000000u;  // a jump this long or longer goes back
// Rounds of libsndfile's loop over sub-chunks after which a walk that has
// gone back counts as endless: libsndfile would take seconds at least.
constexpr long long MOST_LIST_ROUNDS = 1LL << 24;

constexpr std::size_t WINDOW_SIZE = 8192;
static_assert(WINDOW_SIZE >= EXIF_BUFFER, "an exif text must fit in one window");

template <std::size_t N>
bool is_one_of(std::uint32_t marker, const std::uint32_t (&markers)[N])
{
    for (std::uint32_t m : markers) {
        if (m == marker) {
            return true;
        }
    }
    return false;
}

// The file's bytes through a window, zeros past its end.
struct FileBytes {
    int fd = -1;
    long long length = 0;
    long long windowStart = 0;
    std::size_t windowHeld = 0;
    unsigned char window[WINDOW_SIZE];
};

// Copies the n bytes at offset into out (n at most WINDOW_SIZE); how many the file has.
std::size_t get_bytes(FileBytes* file, long long offset, unsigned char* out, std::size_t n)
{
    std::memset(out, 0, n);
    if (offset < 0 || offset >= file->length) {
        return 0;
    }
    const long long end = offset + static_cast<long long>(n);
    if (offset < file->windowStart || end > file->windowStart + static_cast<long long>(file->windowHeld)) {
        file->windowStart = offset;
        file->windowHeld = 0;
        while (file->windowHeld < WINDOW_SIZE) {
            const ssize_t got = pread(file->fd, file->window + file->windowHeld, WINDOW_SIZE - file->windowHeld,
                                      offset + static_cast<long long>(file->windowHeld));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // a read error reads as the end of the file: libsndfile will say why
            }
            file->windowHeld += static_cast<std::size_t>(got);
        }
    }
    const long long held = file->windowStart + static_cast<long long>(file->windowHeld) - offset;
    const std::size_t available = held < 0 ? 0 : held < static_cast<long long>(n) ? static_cast<std::size_t>(held) : n;
    std::memcpy(out, file->window + (offset - file->windowStart), available);
    return available;
}

// The file as libsndfile sees it once it knows the format: positions count
// from where the format's bytes start (after ID3 tags), and the length is
// the one libsndfile goes by.
struct Walk {
    FileBytes* file = nullptr;
    long long start = 0;
    long long length = 0;
    bool bigEndian = false;
};

// A value that the file holds only part of reads as zero, as in libsndfile.
std::uint32_t marker_at(const Walk& walk, long long position, bool* present)
{
    unsigned char b[4];
    *present = get_bytes(walk.file, walk.start + position, b, 4) == 4;
    if (!*present) {
        return 0;
    }
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::uint32_t marker_at(const Walk& walk, long long position)
{
    bool present = false;
    return marker_at(walk, position, &present);
}

std::uint32_t size_at(const Walk& walk, long long position)
{
    unsigned char b[4];
    if (get_bytes(walk.file, walk.start + position, b, 4) != 4) {
        return 0;
    }
    if (walk.bigEndian) {
        return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    }
    return static_cast<std::uint32_t>(b[3]) << 24 | static_cast<std::uint32_t>(b[2]) << 16 |
           static_cast<std::uint32_t>(b[1]) << 8 | b[0];
}

// A jump by a 32-bit count, which libsndfile takes as a signed int.
long long signed_jump(std::uint32_t count)
{
    return static_cast<std::int32_t>(count);
}

// libsndfile does not move for a jump to before the start of the file.
long long jump_from(long long position, long long jump)
{
    return position + jump < 0 ? position : position + jump;
}

bool is_printable(std::uint32_t marker)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (marker >> shift) & 0xffu;
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// libsndfile's walk of an exif sub-chunk: moves position by what it reads,
// returns the count it reports (which adds four bytes it never reads).
std::uint32_t walk_exif(const Walk& walk, long long* position, std::uint32_t length)
{
    std::uint32_t counted = 0;
    while (counted < length) {
        bool present = false;
        const std::uint32_t marker = marker_at(walk, *position, &present);
        if (!present) {
            break;
        }
        *position += 4;
        counted += 4;
        if (marker == EXIF_VERSION) {
            *position += 8;
            counted += 8;
        } else if (marker == EXIF_BLOCK) {
            std::uint32_t size = size_at(walk, *position);
            *position += 4;
            counted += 4;
            if (size <= length && counted + size <= length) {
                size += size & 1;
                *position += signed_jump(size);
                counted += size;
            }
        } else if (is_one_of(marker, EXIF_TEXTS)) {
            std::uint32_t size = size_at(walk, *position);
            *position += 4;
            counted += 8;
            size += size & 1;
            if (size >= EXIF_BUFFER) {
                return counted;
            }
            unsigned char text[EXIF_BUFFER];
            const std::size_t got = get_bytes(walk.file, walk.start + *position, text, size);
            *position += static_cast<long long>(got);
            counted += static_cast<std::uint32_t>(got);
            text[size] = 0;
            // A model name that fills its field exactly is followed by two bytes libsndfile skips.
            if (marker == EXIF_MODEL && std::strlen(reinterpret_cast<char*>(text)) == size) {
                *position += 2;
                counted += 2;
            }
            if (size > length) {
                return counted;
            }
        }
    }
    return counted;
}

// What libsndfile's walk of one LIST or INFO chunk found.
struct ListWalk {
    long long next = 0;         // where the chunk walk goes on
    bool endless = false;
    long long subchunkAt = 0;   // the first sub-chunk that sent it back, when endless
    std::uint32_t subchunkSize = 0;  // as announced
};

// Where libsndfile's loop over the sub-chunks stands at its head: all that
// decides what it does next, so that standing there twice is never leaving.
struct ListState {
    long long position = 0;
    std::uint32_t counted = 0;
};

bool operator==(const ListState& a, const ListState& b)
{
    return a.position == b.position && a.counted == b.counted;
}

enum class ListStep { Next, Leaves, BacksOut };

// One round of that loop.
ListStep list_step(const Walk& walk, std::uint32_t length, ListState* state, ListWalk* found)
{
    bool present = false;
    const std::uint32_t marker = marker_at(walk, state->position, &present);
    if (!present || marker == 0) {
        return ListStep::Leaves;
    }
    state->position += 4;
    state->counted += 4;
    if (marker == ADTL || marker == INFO) {
        return ListStep::Next;  // no size follows these
    }
    if (marker == EXIF) {
        if (length > state->counted) {
            state->counted += walk_exif(walk, &state->position, length - state->counted);
        }
        return ListStep::Next;
    }
    if (marker == DATA) {
        // A data chunk inside a LIST chunk: libsndfile backs out and reads it as a chunk.
        state->position -= 4;
        return ListStep::BacksOut;
    }
    const long long at = state->position - 4;
    const std::uint32_t announced = size_at(walk, state->position);
    std::uint32_t size = announced;
    state->position += 4;
    state->counted += 4;
    if (is_one_of(marker, FINAL_SUBCHUNKS)) {
        return ListStep::Leaves;
    }
    if (marker == LABL) {
        state->position += 4;  // the cue point it names
        state->counted += 4;
        size -= 4;
        size += size & 1;
        if (size < 1 || size >= SUBCHUNK_BUFFER || state->counted + size > length) {
            return ListStep::Leaves;
        }
    } else {
        size += size & 1;
        const bool buffered = is_one_of(marker, BUFFERED_SUBCHUNKS);
        if ((buffered && size >= SUBCHUNK_BUFFER) || state->counted + size > length) {
            return ListStep::Leaves;
        }
        // Only a sum that wrapped past 4 GB lets a size this large through.
        if (size >= BACKWARDS && !found->endless) {
            found->endless = true;
            found->subchunkAt = at;
            found->subchunkSize = announced;
        }
    }
    state->position += signed_jump(size);
    state->counted += size;
    return ListStep::Next;
}

ListWalk walk_list(const Walk& walk, long long body, std::uint32_t length)
{
    ListWalk result;
    if (length <= 8) {
        // libsndfile reads one marker and jumps by the rest, backwards for less than 4.
        result.next = body + length;
        return result;
    }
    if (body + length > walk.length) {
        length = static_cast<std::uint32_t>(walk.length - body);
    }
    // Once a jump has gone back, the walk may be going round: Brent's check
    // compares each state with one saved at growing intervals, and so finds
    // any cycle within twice its length and lead-in.
    ListState state;
    state.position = body;
    ListState saved = state;
    long long interval = 1;
    long long sinceSaved = 0;
    long long roundsBack = 0;
    ListStep step = ListStep::Next;
    while (state.counted < length) {
        step = list_step(walk, length, &state, &result);
        if (step != ListStep::Next) {
            break;
        }
        if (result.endless) {
            if (state == saved || ++roundsBack == MOST_LIST_ROUNDS) {
                return result;
            }
            if (++sinceSaved == interval) {
                saved = state;
                interval *= 2;
                sinceSaved = 0;
            }
        }
    }
    // Gone back, and out again: libsndfile leaves after all.
    result.endless = false;
    if (step != ListStep::BacksOut && length > state.counted) {
        state.position += signed_jump(length - state.counted);
    }
    result.next = state.position;
    return result;
}

constexpr int HAVE_FMT = 1;
constexpr int HAVE_DS64 = 2;
// libsndfile reads at most 64 KB of chunk headers, at least 5 new bytes per
// chunk; a walk of more chunks than this has parted from libsndfile's.
constexpr int MOST_CHUNKS = 1 << 16;

// libsndfile's walk of the chunks of a WAV file (RIFF or RIFX) or of an RF64
// file, from the marker after WAVE. True with *found set at the first LIST or
// INFO chunk that it would never leave.
bool finds_endless_list(Walk walk, bool rf64, std::uint32_t riffSize, std::uint32_t* listMarker, ListWalk* found)
{
    long long position = 12;  // RIFF, its size, WAVE
    std::uint32_t chunkSize = 0;
    long long ds64DataLength = 0;
    int stage = 0;
    for (int chunks = 0; chunks < MOST_CHUNKS; ++chunks) {
        if (!rf64) {
            position += chunkSize & 1;  // the pad byte after an odd chunk
        }
        bool present = false;
        const std::uint32_t marker = marker_at(walk, position, &present);
        if (!present || marker == 0) {
            return false;
        }
        chunkSize = size_at(walk, position + 4);
        position += 8;
        const long long body = position;
        if (marker == FMT) {
            // libsndfile reads a WAV file's first fmt chunk only, and reads the
            // body of any later one as chunks.
            if (rf64 || (stage & HAVE_FMT) == 0) {
                stage |= HAVE_FMT;
                if (static_cast<std::int32_t>(chunkSize) < 16) {
                    return false;
                }
                position += chunkSize;
            }
        } else if (marker == DATA) {
            if (!rf64 && (stage & HAVE_FMT) == 0) {
                return false;
            }
            long long dataLength = chunkSize;
            if (rf64 && (stage & HAVE_DS64) != 0) {
                dataLength = ds64DataLength;
            } else if (rf64 && chunkSize == 0xffffffffu) {
                dataLength = 0;
            } else if (!rf64) {
                if (chunkSize == 0 && riffSize == 8 && walk.length > 44) {
                    dataLength = walk.length - position;  // a file that was never closed
                }
                if (dataLength > walk.length - position) {
                    dataLength = walk.length - position;
                }
                dataLength += chunkSize & 1;
                chunkSize = 0;
            }
            if (dataLength > walk.length - position) {
                return false;  // libsndfile goes past the end of the file and reads nothing more
            }
            position = jump_from(position, dataLength);
        } else if (marker == DS64 && rf64) {
            if ((stage & HAVE_DS64) == 0) {
                stage |= HAVE_DS64;
                unsigned char length[8];
                get_bytes(walk.file, walk.start + position + 8, length, 8);
                ds64DataLength = 0;
                for (int i = 7; i >= 0; --i) {
                    ds64DataLength = static_cast<long long>(static_cast<unsigned long long>(ds64DataLength) << 8 | length[i]);
                }
                const std::uint32_t tableLength = size_at(walk, position + 24);
                const std::uint32_t counted = 28 + tableLength;
                position = jump_from(position + 28, signed_jump(tableLength));
                if (chunkSize != counted && chunkSize >= counted + 4 && marker_at(walk, position) != FMT) {
                    position = jump_from(position + 4, signed_jump(chunkSize - counted - 4));
                }
            }
        } else if (marker == FACT && !rf64) {
            position += 4;
            if (chunkSize > 4) {
                position += signed_jump(chunkSize - 4);
            }
        } else if ((marker == SMPL || marker == ACID) && !rf64) {
            // These two skip their own pad byte, and the walk skips one more.
            position += signed_jump(chunkSize + (chunkSize & 1));
        } else if (marker == LIST || marker == INFO) {
            const ListWalk list = walk_list(walk, body, chunkSize);
            if (list.endless) {
                *listMarker = marker;
                *found = list;
                return true;
            }
            position = list.next;
        } else {
            if (chunkSize >= ABSURD_CHUNK_SIZE) {
                return false;
            }
            if (!rf64 && (marker & TAG_MASK) == TAG && position - 8 + TAG_SIZE == walk.length) {
                return false;
            }
            if (is_printable(marker)) {
                position += signed_jump(chunkSize);
            } else if ((position & 3) != 0) {
                position -= 3;  // libsndfile's resynchronisation on a garbled marker
            } else {
                return false;
            }
        }
        if ((!rf64 || marker != DATA) && static_cast<long long>(chunkSize) >= walk.length) {
            return false;
        }
        if (position >= walk.length - 4) {
            return false;
        }
    }
    return false;
}

// libsndfile's reading of a file's first bytes: ID3v2 tags are skipped, then
// RIFF or RIFX and WAVE make a WAV file, RF64 and WAVE an RF64 file.
constexpr std::size_t ID3_HEADER = 10;

}  // namespace

int check_wav_chunks_in(int descriptor, char* reason, std::size_t reasonSize)
{
    FileBytes file;
    file.fd = descriptor;
    struct stat status {};
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return CHUNKS_PARSABLE;
    }
    file.length = status.st_size;

    Walk walk;
    walk.file = &file;
    walk.length = file.length;
    unsigned char head[12];
    for (;;) {
        get_bytes(&file, walk.start, head, sizeof head);
        if (!(head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] >= 2 && head[3] <= 4)) {
            break;
        }
        long long tagLength = 0;
        for (std::size_t i = 6; i < ID3_HEADER; ++i) {
            tagLength = tagLength << 7 | (head[i] & 0x7f);
        }
        tagLength += static_cast<long long>(ID3_HEADER);
        if (walk.start + tagLength >= file.length) {
            return CHUNKS_PARSABLE;
        }
        walk.start += tagLength;
    }
    const std::uint32_t first = marker_at(walk, 0);
    const bool wave = marker_at(walk, 8) == WAVE;
    const bool rf64 = first == RF64 && wave;
    if (!rf64 && !((first == RIFF || first == RIFX) && wave)) {
        return CHUNKS_PARSABLE;
    }
    walk.bigEndian = first == RIFX;
    const std::uint32_t riffSize = size_at(walk, 4);
    if (!rf64 && walk.start > 0 && walk.length > static_cast<long long>(riffSize) + 8) {
        walk.length = static_cast<long long>(riffSize) + 8;
    }

    std::uint32_t listMarker = 0;
    ListWalk found;
    if (!finds_endless_list(walk, rf64, riffSize, &listMarker, &found)) {
        return CHUNKS_PARSABLE;
    }
    std::snprintf(reason, reasonSize,
                  "Error in %s file. A sub-chunk of its %s chunk, at byte %lld, claims %lu bytes, more than the file holds.",
                  rf64 ? "RF64" : "WAV", listMarker == LIST ? "LIST" : "INFO", walk.start + found.subchunkAt,
                  static_cast<unsigned long>(found.subchunkSize));
    return CHUNKS_ENDLESS;
}

int check_wav_chunks(const char* path, char* reason, std::size_t reasonSize)
{
    // Non-blocking, so that a FIFO does not wait here for a writer.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return CHUNKS_PARSABLE;
    }
    const int verdict = check_wav_chunks_in(descriptor, reason, reasonSize);
    close(descriptor);
    return verdict;
}
