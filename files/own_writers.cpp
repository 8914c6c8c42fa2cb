/*
 * Counts writers per file in a fixed table shared by the three functions; each note_own_writer
 * that returned true is to be matched by one forget_own_writer.
 */
#include "files/own_writers.h"

namespace {

struct OwnWriter {
    dev_t device = 0;
    ino_t inode = 0;
    int count = 0;  // 0: a free row
};

// More than a process may hold handles: the handle table refuses first.
constexpr int MOST_OWN_WRITERS = 512;
OwnWriter writers[MOST_OWN_WRITERS];

OwnWriter* row_of(dev_t device, ino_t inode)
{
    for (OwnWriter& row : writers) {
        // A free row keeps its old device and inode, so the count must be tested too.
        if (row.count > 0 && row.device == device && row.inode == inode) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool note_own_writer(dev_t device, ino_t inode)
{
    OwnWriter* row = row_of(device, inode);
    if (row == nullptr) {
        for (OwnWriter& free : writers) {
            if (free.count == 0) {
                row = &free;
                row->device = device;
                row->inode = inode;
                break;
            }
        }
    }
    // Reached only when no row matches and none is free.
    if (row == nullptr) {
        return false;
    }
    row->count += 1;
    return true;
}

void forget_own_writer(dev_t device, ino_t inode)
{
    OwnWriter* row = row_of(device, inode);
    if (row != nullptr) {
        // At 0 the row is free again.
        row->count -= 1;
    }
}

bool written_by_own_handle(dev_t device, ino_t inode)
{
    return row_of(device, inode) != nullptr;
}
