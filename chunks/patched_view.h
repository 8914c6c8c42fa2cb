#pragma once
// A file as it will stand once patches are carried out, read without
// writing it: so that one edit can plan a change on top of another (the
// texts after the marker chunks) and carry out both at once, under one
// journal, the file never holding one without the other.

#include <cstdint>

#include "base/file_patch.h"
#include "base/status.h"
#include "chunks/container.h"

// The base with the patch's writes over it, to the patch's size; bytes
// neither reaches (past the base, unwritten) read as zeros.
struct PatchedView {
    ByteSource base;
    const FilePatch* patch = nullptr;
};
ByteSource patched_source(const PatchedView* view);

// One patch of `original` that leaves it as `final` reads, `final` being
// views of `patches` in turn over `original`: writes over every range one
// of them writes and over all that lies past the shortest the file was on
// the way (ranges that overlap or touch merged), in order, and final's
// size. Done, Refused when a read fails, NoMemory.
Status flatten_patches(const ByteSource& original, const FilePatch* const* patches, int count,
                       const ByteSource& final, FilePatch* flat);
