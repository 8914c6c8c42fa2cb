#include "metadata/string_store.h"

#include <sndfile.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_patch.h"
#include "base/owned.h"
#include "chunks/caf_info.h"
#include "chunks/container.h"
#include "chunks/list.h"
#include "files/file_edit.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "metadata/text_places.h"
#include "sndfile/virtual_file.h"
#include "sndfile/open_for_reading.h"
#include "sndfile/sound_file.h"

namespace {

// Frames compared at each end of the samples: where libsndfile finds them
// is decided by the chunks before and after them.
constexpr sf_count_t END_FRAMES = 256;
// The sample file's format: any will do, the texts do not depend on it.
constexpr int SAMPLE_RATE = 8000;

constexpr ChunkId LIST = chunk_id("LIST");
constexpr ChunkId INFO = chunk_id("INFO");
constexpr ChunkId APPL = chunk_id("APPL");
constexpr ChunkId CAF_INFO = chunk_id("info");

void copy_reason(char* reason, const char* text)
{
    std::snprintf(reason, STORE_REASON_SIZE, "%s", text);
}

// Why a file cannot be set: libsndfile's reason when it cannot read the file
// either, else the system's for the read/write open.
Status open_failure(const char* fileName, int error, char* reason)
{
    TextList probe;
    OpenReason why;
    const Status read = read_all_metadata(fileName, &probe, &why);
    if (read == Status::NoMemory) {
        return Status::NoMemory;
    }
    if (read == Status::OpenFailed) {
        copy_reason(reason, why.text);
    } else {
        // libsndfile's own wording for a failed system call.
        std::snprintf(reason, STORE_REASON_SIZE, "System error : %s.", std::strerror(error));
    }
    return Status::OpenFailed;
}

// libsndfile's own bytes for the text: a file of that container that it
// writes in memory with this text alone (and one frame), and reads back. Done with what it
// reads back in *expected (libsndfile appends its name to a software text);
// Refused when it refuses the text or would not read it back; NoMemory.
Status write_text_sample(int format, int slot, const char* text, VirtualFile* sample, HeapText* expected)
{
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = (format & (SF_FORMAT_TYPEMASK | SF_FORMAT_ENDMASK)) | SF_FORMAT_PCM_16;
    {
        SoundFile writer(sf_open_virtual(&io, SFM_WRITE, &info, sample));
        if (!writer) {
            return sample->outOfMemory ? Status::NoMemory : Status::Refused;
        }
        if (sf_set_string(writer.get(), slot, text) != 0) {
            return Status::Refused;
        }
        // A frame, after the text: with none libsndfile 1.2.0 counts the
        // WAV header's size without the text.
        const short silence = 0;
        sf_writef_short(writer.get(), &silence, 1);
    }
    if (sample->outOfMemory) {
        return Status::NoMemory;
    }
    sample->position = 0;
    SF_INFO readInfo{};
    SoundFile reader(sf_open_virtual(&io, SFM_READ, &readInfo, sample));
    const char* readBack = reader ? sf_get_string(reader.get(), slot) : nullptr;
    if (readBack == nullptr || std::strncmp(readBack, text, std::strlen(text)) != 0) {
        return Status::Refused;
    }
    expected->reset(strdup(readBack));
    return *expected ? Status::Done : Status::NoMemory;
}

// The chunk changes of one edit, owning the bytes they point to.
struct ChangeSet {
    ChunkChange* changes = nullptr;
    int count = 0;
    int capacity = 0;

    ChangeSet() = default;
    ChangeSet(const ChangeSet&) = delete;
    ChangeSet& operator=(const ChangeSet&) = delete;
    ~ChangeSet()
    {
        for (int i = 0; i < count; ++i) {
            std::free(const_cast<unsigned char*>(changes[i].bytes));
        }
        std::free(changes);
    }

    // Takes the bytes (none, size 0: the chunk goes); false when memory ran out.
    bool add(int index, HeapBlock<unsigned char>* bytes, std::size_t size)
    {
        if (!room_for_one_more(&changes, &capacity, count)) {
            return false;
        }
        changes[count++] = ChunkChange{ index, bytes != nullptr ? bytes->release() : nullptr, size };
        return true;
    }
};

// A chunk's whole bytes (header to pad) out of a source.
Status copy_span(Container* container, const ByteSource& source, std::uint64_t from, std::uint64_t to,
                 HeapBlock<unsigned char>* bytes, std::size_t* size)
{
    *size = static_cast<std::size_t>(to - from);
    bytes->reset(static_cast<unsigned char*>(std::malloc(*size > 0 ? *size : 1)));
    if (!*bytes) {
        return Status::NoMemory;
    }
    if (!read_bytes(source, from, bytes->get(), *size)) {
        container->fault = ContainerFault::Unreadable;
        return Status::Refused;
    }
    return Status::Done;
}

// The sample's LIST/INFO entry for the text: Refused when there is none
// (libsndfile accepted the text but does not keep it in this container).
Status riff_sample_entry(const VirtualFile& sample, ChunkId id, HeapBlock<unsigned char>* entry, std::size_t* size)
{
    const MemoryBytes bytes{ sample.bytes, static_cast<std::size_t>(sample.size) };
    const ByteSource source = memory_source(&bytes);
    Container container;
    const Status read = read_container(source, &container);
    const int list = read == Status::Done ? find_chunk(container, LIST, INFO, 0) : -1;
    if (read == Status::NoMemory) {
        return read;
    }
    if (list < 0 || id == 0) {
        return Status::Refused;
    }
    ListEntries entries;
    const Status listed = read_list_entries(&container, container.chunks[list], source, &entries);
    if (listed != Status::Done) {
        return listed;
    }
    for (int i = 0; i < entries.count; ++i) {
        if (entries.entries[i].id == id) {
            return copy_span(&container, source, entries.entries[i].offset, entries.entries[i].end, entry, size);
        }
    }
    return Status::Refused;
}

// WAV and RF64: the text's entries leave every LIST/INFO chunk, and the new
// one goes first into the last of them (first, so that an entry too long
// for libsndfile, after which it reads no more of the list, cannot hide
// it), or into a new list at the end.
Status plan_riff(Container* container, const ByteSource& source, const VirtualFile& sample, const TextPlaceRow& row,
                 ChangeSet* changes)
{
    HeapBlock<unsigned char> entry;
    std::size_t entrySize = 0;
    const Status found = riff_sample_entry(sample, row.riffInfo, &entry, &entrySize);
    if (found != Status::Done) {
        return found;
    }
    const int last = find_last_chunk(*container, LIST, INFO);
    for (int i = find_chunk(*container, LIST, INFO, 0); i >= 0; i = find_chunk(*container, LIST, INFO, i + 1)) {
        ListEntries entries;
        const Status listed = read_list_entries(container, container->chunks[i], source, &entries);
        if (listed != Status::Done) {
            return listed;
        }
        bool holdsText = false;
        for (int k = 0; k < entries.count; ++k) {
            holdsText = holdsText || entries.entries[k].id == row.riffInfo;
        }
        if (i != last && !holdsText) {
            continue;
        }
        HeapBlock<unsigned char> list;
        std::size_t listSize = 0;
        const Status made = make_list_chunk(container, INFO, i == last ? entry.get() : nullptr, i == last ? entrySize : 0,
                                            &entries, row.riffInfo, source, &list, &listSize);
        if (made != Status::Done) {
            return made;
        }
        // A list left with nothing in it goes.
        const bool empty = listSize == chunk_extent(*container, 4);
        if (!changes->add(i, empty ? nullptr : &list, empty ? 0 : listSize)) {
            return Status::NoMemory;
        }
    }
    if (last < 0) {
        HeapBlock<unsigned char> list;
        std::size_t listSize = 0;
        const Status made = make_list_chunk(container, INFO, entry.get(), entrySize, nullptr, 0, source, &list, &listSize);
        if (made != Status::Done) {
            return made;
        }
        if (!changes->add(-1, &list, listSize)) {
            return Status::NoMemory;
        }
    }
    return Status::Done;
}

// An AIFF chunk that libsndfile takes for the text: for the software text,
// only an APPL chunk with its own signature (another program's is its data).
Status is_text_chunk(Container* container, const ByteSource& source, const Chunk& chunk, ChunkId id, bool* isText)
{
    *isText = chunk.id == id;
    if (!*isText || id != APPL) {
        return Status::Done;
    }
    unsigned char signature[4];
    *isText = false;
    if (chunk.size < sizeof signature) {
        return Status::Done;
    }
    if (!read_bytes(source, chunk_body(chunk), signature, sizeof signature)) {
        container->fault = ContainerFault::Unreadable;
        return Status::Refused;
    }
    *isText = id_at(signature) == LIBSNDFILE_APPL_SIGNATURE;
    return Status::Done;
}

// libsndfile's AIFF reader (1.2.0 and 1.2.2; no upstream report known)
// reads an APPL chunk's name into a buffer that it ends 4 bytes past what
// it read: a name that fills an even-sized chunk comes back with up to four
// bytes of whatever the buffer held before ("... (libsndfile-1.2.0)p"),
// from a chunk libsndfile wrote itself, and the sample's read-back with
// them. A zero byte after the name, inside the chunk, ends it where it
// should; *expected becomes the name as the chunk holds it, up to the first
// byte that is no printable one, as libsndfile reads it.
Status end_name_inside(HeapBlock<unsigned char>* chunk, std::size_t* chunkSize, HeapText* expected)
{
    constexpr std::size_t HEADER = 8;
    constexpr std::size_t SIGNATURE = 4;
    const std::size_t bodySize = *chunkSize - HEADER;
    if (bodySize < SIGNATURE) {
        return Status::Refused;
    }
    if (bodySize % 2 == 0 && chunk->get()[*chunkSize - 1] != 0) {
        HeapBlock<unsigned char> longer(static_cast<unsigned char*>(std::calloc(*chunkSize + 2, 1)));
        if (!longer) {
            return Status::NoMemory;
        }
        unsigned char* bytes = longer.get();
        std::memcpy(bytes, chunk->get(), *chunkSize);
        const auto size = static_cast<std::uint32_t>(bodySize + 1);
        bytes[4] = static_cast<unsigned char>(size >> 24);
        bytes[5] = static_cast<unsigned char>(size >> 16);
        bytes[6] = static_cast<unsigned char>(size >> 8);
        bytes[7] = static_cast<unsigned char>(size);
        *chunk = std::move(longer);
        *chunkSize += 2;  // the zero byte and the pad after it
    }
    const auto* name = reinterpret_cast<const char*>(chunk->get() + HEADER + SIGNATURE);
    std::size_t length = 0;
    while (length < *chunkSize - HEADER - SIGNATURE && name[length] >= ' ' && name[length] <= '~') {
        ++length;
    }
    expected->reset(strndup(name, length));
    return *expected ? Status::Done : Status::NoMemory;
}

// AIFF: the last chunk of the text takes the new one (where it fits, or at
// the end), the others go; without one, the new chunk goes at the end.
Status plan_aiff(Container* container, const ByteSource& source, const VirtualFile& sample, const TextPlaceRow& row,
                 ChangeSet* changes, HeapText* expected)
{
    if (row.aiffChunk == 0) {
        return Status::Refused;
    }
    const MemoryBytes bytes{ sample.bytes, static_cast<std::size_t>(sample.size) };
    const ByteSource sampleSource = memory_source(&bytes);
    Container sampled;
    const Status read = read_container(sampleSource, &sampled);
    if (read != Status::Done) {
        return read == Status::NoMemory ? read : Status::Refused;
    }
    HeapBlock<unsigned char> chunk;
    std::size_t chunkSize = 0;
    for (int i = 0; i < sampled.count && !chunk; ++i) {
        bool isText = false;
        const Status judged = is_text_chunk(&sampled, sampleSource, sampled.chunks[i], row.aiffChunk, &isText);
        if (judged != Status::Done) {
            return judged;
        }
        if (isText) {
            const Status copied =
                copy_span(&sampled, sampleSource, sampled.chunks[i].offset, sampled.chunks[i].end, &chunk, &chunkSize);
            if (copied != Status::Done) {
                return copied;
            }
        }
    }
    if (!chunk) {
        return Status::Refused;
    }
    if (row.aiffChunk == APPL) {
        const Status ended = end_name_inside(&chunk, &chunkSize, expected);
        if (ended != Status::Done) {
            return ended;
        }
    }
    int last = -1;
    for (int i = 0; i < container->count; ++i) {
        bool isText = false;
        const Status judged = is_text_chunk(container, source, container->chunks[i], row.aiffChunk, &isText);
        if (judged != Status::Done) {
            return judged;
        }
        if (isText) {
            if (last >= 0 && !changes->add(last, nullptr, 0)) {
                return Status::NoMemory;
            }
            last = i;
        }
    }
    return changes->add(last, &chunk, chunkSize) ? Status::Done : Status::NoMemory;
}

// CAF: the text's keys leave every info chunk, and the new entry goes at the
// end of the last of them, or into a new info chunk at the end.
Status plan_caf(Container* container, const ByteSource& source, const VirtualFile& sample, const TextPlaceRow& row,
                ChangeSet* changes)
{
    const MemoryBytes bytes{ sample.bytes, static_cast<std::size_t>(sample.size) };
    const ByteSource sampleSource = memory_source(&bytes);
    Container sampled;
    const Status read = read_container(sampleSource, &sampled);
    const int sampledInfo = read == Status::Done ? find_chunk(sampled, CAF_INFO, 0, 0) : -1;
    if (read == Status::NoMemory) {
        return read;
    }
    if (sampledInfo < 0) {
        return Status::Refused;
    }
    CafInfo newInfo;
    const Status parsed = read_caf_info(&sampled, sampled.chunks[sampledInfo], sampleSource, &newInfo);
    if (parsed != Status::Done) {
        return parsed;
    }
    int entry = -1;
    for (int i = 0; i < newInfo.count; ++i) {
        entry = std::strcmp(newInfo.key(i), row.cafKey) == 0 ? i : entry;
    }
    if (entry < 0) {
        return Status::Refused;
    }
    const unsigned char* added = newInfo.body.get() + newInfo.starts[entry];
    const std::size_t addedSize = newInfo.entry_end(entry) - newInfo.starts[entry];
    const char* keys[] = { row.cafKey, row.cafAlsoRead };
    const int keyCount = row.cafAlsoRead != nullptr ? 2 : 1;

    const int last = find_last_chunk(*container, CAF_INFO, 0);
    for (int i = find_chunk(*container, CAF_INFO, 0, 0); i >= 0; i = find_chunk(*container, CAF_INFO, 0, i + 1)) {
        CafInfo old;
        const Status oldParsed = read_caf_info(container, container->chunks[i], source, &old);
        if (oldParsed != Status::Done) {
            return oldParsed;
        }
        bool holdsText = false;
        for (int k = 0; k < old.count; ++k) {
            for (int j = 0; j < keyCount; ++j) {
                holdsText = holdsText || std::strcmp(old.key(k), keys[j]) == 0;
            }
        }
        if (i != last && !holdsText) {
            continue;
        }
        HeapBlock<unsigned char> chunk;
        std::size_t chunkSize = 0;
        const Status made = make_caf_info_chunk(*container, &old, keys, keyCount, i == last ? added : nullptr,
                                                i == last ? addedSize : 0, i == last ? 1 : 0, &chunk, &chunkSize);
        if (made != Status::Done) {
            return made;
        }
        if (!changes->add(i, &chunk, chunkSize)) {
            return Status::NoMemory;
        }
    }
    if (last < 0) {
        HeapBlock<unsigned char> chunk;
        std::size_t chunkSize = 0;
        const Status made = make_caf_info_chunk(*container, nullptr, keys, keyCount, added, addedSize, 1, &chunk, &chunkSize);
        if (made != Status::Done) {
            return made;
        }
        if (!changes->add(-1, &chunk, chunkSize)) {
            return Status::NoMemory;
        }
    }
    return Status::Done;
}

// The formats whose texts are edited here, and the container each is read as.
struct EditedFormatRow {
    int major;
    ContainerKind kind;
};
constexpr EditedFormatRow EDITED_FORMATS[] = {
    { SF_FORMAT_WAV, ContainerKind::Riff },  { SF_FORMAT_WAVEX, ContainerKind::Riff },
    { SF_FORMAT_RF64, ContainerKind::Rf64 }, { SF_FORMAT_AIFF, ContainerKind::Aiff },
    { SF_FORMAT_CAF, ContainerKind::Caf },
};

// The container libsndfile reads the file as, or false for the formats
// whose chunks this does not edit.
bool edited_here(const Container& container, int format)
{
    for (const EditedFormatRow& row : EDITED_FORMATS) {
        if (row.major == (format & SF_FORMAT_TYPEMASK)) {
            return container.kind == row.kind;
        }
    }
    return false;
}

const char* container_name(const Container& container)
{
    switch (container.kind) {
    case ContainerKind::Rf64:
        return "RF64";
    case ContainerKind::Aiff:
        return "FORM";
    case ContainerKind::Caf:
        return "CAF";
    default:
        return "RIFF";
    }
}

// What about the file's chunks stands in the way of an edit (NotEdited).
Status describe_fault(const Container& container, char* reason)
{
    char id[5];
    chunk_id_text(container.faultId, id);
    const auto at = static_cast<unsigned long long>(container.faultOffset);
    switch (container.fault) {
    case ContainerFault::SizePastEnd:
        std::snprintf(reason, STORE_REASON_SIZE, "its %s header counts more bytes than the file holds (%llu)",
                      container_name(container), static_cast<unsigned long long>(container.fileSize));
        break;
    case ContainerFault::ChunkPastEnd:
        std::snprintf(reason, STORE_REASON_SIZE, "its '%s' chunk at byte %llu runs past the end of the file", id, at);
        break;
    case ContainerFault::Leftover:
        std::snprintf(reason, STORE_REASON_SIZE, "its chunks end at byte %llu with bytes too few for another chunk", at);
        break;
    case ContainerFault::TooManyChunks:
        std::snprintf(reason, STORE_REASON_SIZE, "it holds more chunks than a sound file has");
        break;
    case ContainerFault::OpenEnded:
        std::snprintf(reason, STORE_REASON_SIZE, "its data chunk has no size and runs to the end of the file, so no text can follow it");
        break;
    case ContainerFault::TooLarge:
        std::snprintf(reason, STORE_REASON_SIZE, "the text would make it larger than the 4 GB its %s header can count",
                      container_name(container));
        break;
    default:
        std::snprintf(reason, STORE_REASON_SIZE, "System error : %s.", std::strerror(errno != 0 ? errno : EIO));
        return Status::OpenFailed;
    }
    return Status::NotEdited;
}

// Formats whose chunks this does not edit: libsndfile's own answer to a
// read/write open and to the text, through a view of the file that takes
// no write. OpenFailed with its reason, or Refused.
Status answer_for_other_format(int fd, sf_count_t size, int slot, const char* text, char* reason)
{
    VirtualFile view;
    view.fd = fd;
    view.size = size;
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    SoundFile file(sf_open_virtual(&io, SFM_RDWR, &info, &view));
    if (!file) {
        copy_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }
    sf_set_string(file.get(), slot, text);
    return Status::Refused;
}

// The chunk changes for the text in a walked container of a format edited
// here, as a patch of its source; *expected what libsndfile will read back.
Status plan_text(Container* container, const ByteSource& source, int format, const TextPlaceRow& row, const char* text,
                 FilePatch* patch, HeapText* expected, char* reason)
{
    VirtualFile sample;
    const Status sampled = write_text_sample(format, row.slot, text, &sample, expected);
    if (sampled != Status::Done) {
        return sampled;
    }
    ChangeSet changes;
    Status planned = Status::Done;
    switch (container->kind) {
    case ContainerKind::Aiff:
        planned = plan_aiff(container, source, sample, row, &changes, expected);
        break;
    case ContainerKind::Caf:
        planned = plan_caf(container, source, sample, row, &changes);
        break;
    default:
        planned = plan_riff(container, source, sample, row, &changes);
        break;
    }
    if (planned == Status::Done) {
        planned = plan_chunk_changes(container, changes.changes, changes.count, source, patch);
    }
    if (planned == Status::Refused && container->fault != ContainerFault::None) {
        return describe_fault(*container, reason);
    }
    return planned;
}

}  // namespace

Status read_sound_state(const char* path, SoundState* state, OpenReason* why)
{
    SoundFile file(open_for_reading(path, &state->info, why));
    if (!file) {
        return Status::OpenFailed;
    }
    const Status texts = copy_texts(file.get(), &state->texts);
    if (texts != Status::Done) {
        return texts;
    }
    const sf_count_t frames = state->info.frames < END_FRAMES ? state->info.frames : END_FRAMES;
    const std::size_t block = static_cast<std::size_t>(frames) * static_cast<std::size_t>(state->info.channels);
    state->ends.reset(static_cast<double*>(std::calloc(2 * block + 1, sizeof(double))));  // never 0 bytes
    if (!state->ends) {
        return Status::NoMemory;
    }
    // Whatever libsndfile answers, it answers alike for the same samples.
    state->firstFrames = sf_readf_double(file.get(), state->ends.get(), frames);
    if (sf_seek(file.get(), state->info.frames - frames, SEEK_SET) >= 0) {
        state->lastFrames = sf_readf_double(file.get(), state->ends.get() + block, frames);
    }
    state->endCount = 2 * block;
    return Status::Done;
}

bool texts_as_expected(const SoundState& before, const SoundState& after, const char* const* expected)
{
    const SF_INFO& a = before.info;
    const SF_INFO& b = after.info;
    if (a.frames != b.frames || a.samplerate != b.samplerate || a.channels != b.channels || a.format != b.format) {
        return false;
    }
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        const char* wanted = expected[slot] != nullptr ? expected[slot] : before.texts.entries[slot - 1];
        if (std::strcmp(after.texts.entries[slot - 1], wanted) != 0) {
            return false;
        }
    }
    // Bytes, not values: NaN and -0.0 must match too.
    return before.endCount == after.endCount && before.firstFrames == after.firstFrames &&
           before.lastFrames == after.lastFrames &&
           std::memcmp(before.ends.get(), after.ends.get(), before.endCount * sizeof(double)) == 0;
}


bool texts_edited_in(int format)
{
    for (const EditedFormatRow& row : EDITED_FORMATS) {
        if (row.major == (format & SF_FORMAT_TYPEMASK)) {
            return true;
        }
    }
    return false;
}

Status plan_metadata_string(const ByteSource& source, int format, int slot, const char* text, FilePatch* patch,
                            HeapText* expected, char* reason)
{
    const TextPlaceRow* row = text_place(slot);
    if (row == nullptr) {
        return Status::Refused;
    }
    Container container;
    const Status walked = read_container(source, &container);
    if (walked == Status::NoMemory) {
        return walked;
    }
    if (container.fault == ContainerFault::NotAContainer || !edited_here(container, format)) {
        return Status::Refused;
    }
    if (walked != Status::Done) {
        return describe_fault(container, reason);
    }
    return plan_text(&container, source, format, *row, text, patch, expected, reason);
}

Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason)
{
    const TextPlaceRow* row = text_place(slot);
    if (row == nullptr) {
        return Status::Refused;
    }
    FileEdit edit;
    int error = 0;
    const Status begun = begin_file_edit(fileName, &edit, &error, reason, STORE_REASON_SIZE);
    if (begun == Status::OpenFailed) {
        return open_failure(fileName, error, reason);
    }
    if (begun != Status::Done) {
        return begun;
    }

    // What libsndfile reads now, under the lock.
    SoundState before;
    OpenReason why;
    const Status read = read_sound_state(fileName, &before, &why);
    if (read == Status::OpenFailed) {
        copy_reason(reason, why.text);
    }
    if (read != Status::Done) {
        return read;
    }
    const ByteSource source = descriptor_source(&edit.locked.fd, static_cast<std::uint64_t>(edit.status.st_size));
    Container container;
    const Status walked = read_container(source, &container);
    if (walked == Status::NoMemory) {
        return walked;
    }
    if (container.fault == ContainerFault::NotAContainer || !edited_here(container, before.info.format)) {
        return answer_for_other_format(edit.locked.fd, static_cast<sf_count_t>(edit.status.st_size), slot, text, reason);
    }
    if (walked != Status::Done) {
        return describe_fault(container, reason);
    }
    FilePatch patch;
    HeapText expected;
    const Status planned = plan_text(&container, source, before.info.format, *row, text, &patch, &expected, reason);
    if (planned != Status::Done) {
        return planned;
    }

    const Status applied = apply_file_patch(&edit, patch, reason, STORE_REASON_SIZE);
    if (applied != Status::Done) {
        return applied;
    }
    // Accepted is not stored: what libsndfile reads back from the file itself.
    SoundState after;
    const Status reread = read_sound_state(fileName, &after, &why);
    Container edited;
    const Status rewalked = read_container(descriptor_source(&edit.locked.fd, patch.newSize), &edited);
    const char* wanted[METADATA_SLOT_COUNT + 1] = {};
    wanted[slot] = expected.get();
    if (reread != Status::Done || rewalked != Status::Done || !texts_as_expected(before, after, wanted)) {
        const Status back = put_file_back(&edit, reason, STORE_REASON_SIZE);
        if (back != Status::Done) {
            return back;
        }
        return reread == Status::NoMemory || rewalked == Status::NoMemory ? Status::NoMemory : Status::Refused;
    }
    return commit_file_edit(&edit, reason, STORE_REASON_SIZE);
}
