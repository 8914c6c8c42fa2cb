/*
 * Collects the bodies of one chunk id by walking libsndfile's iterator: the size is asked first,
 * the buffer made to fit, then the data copied in.
 */
#include "sndfile/chunk_bodies.h"

#include <cstring>

std::vector<ChunkBytes> chunk_bodies(SNDFILE* file, const char (&id)[5], std::size_t most)
{
    std::vector<ChunkBytes> bodies;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, id, 4);
    wanted.id_size = 4;
    // The iterator belongs to the handle, which frees it on closing.
    for (SF_CHUNK_ITERATOR* iterator = sf_get_chunk_iterator(file, &wanted); iterator != nullptr;
         iterator = sf_next_chunk_iterator(iterator)) {
        SF_CHUNK_INFO found{};
        if (sf_get_chunk_size(iterator, &found) != SF_ERR_NO_ERROR) {
            continue;
        }
        ChunkBytes body(found.datalen < most ? found.datalen : most);
        // datalen now states the room in the buffer: with most at 1024, a chunk claiming 5000
        // bytes is read as 1024.
        found.datalen = static_cast<unsigned>(body.size());
        found.data = body.data();
        if (!body.empty() && sf_get_chunk_data(iterator, &found) != SF_ERR_NO_ERROR) {
            continue;
        }
        bodies.push_back(std::move(body));
    }
    return bodies;
}
