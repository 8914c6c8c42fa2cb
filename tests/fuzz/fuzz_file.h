#pragma once
// The fuzz input as a file that libsndfile opens by name: an in-memory file
// rewritten for every input, named through /proc/self/fd.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_file {

// The name of a file that holds exactly these bytes until the next call.
const std::string& holding(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz_file
