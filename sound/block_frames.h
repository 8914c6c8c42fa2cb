#pragma once
// The number of frames moved by one libsndfile read or write call.

constexpr int BLOCK_FRAMES = 8192;
