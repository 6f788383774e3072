#pragma once
// Writing to a file so that a failure says why. A write that the disk can only partly take (it is full)
// returns the part it took without an error; Qt then reports "Unknown error". WriteFully goes on with the rest,
// which the system refuses with its reason ("No space left on device").

#include <QString>
#include <cstdint>

class QFile;
class QFileDevice;
struct iovec;

namespace file_write {

// Writes all `n` bytes of `data`. False when the file took fewer; `why` (when given) then holds the system's
// reason. `written` (when given) gets the bytes that reached the file either way.
bool WriteFully(QFileDevice& file, const char* data, qint64 n, QString* why = nullptr, qint64* written = nullptr);

// Writes every byte of the `count` blocks at `blocks`, in order, to the open file descriptor `fd`: one
// gathering system call for up to IOV_MAX blocks, going on after a partial write. False when the system
// refuses a write; `why` (when given) then holds its reason. `written` (when given) gets the bytes that reached
// the file either way.
bool WriteFully(int fd, const iovec* blocks, int count, QString* why = nullptr, uint64_t* written = nullptr);

// Removes the open `file` when it is a regular file (a device such as /dev/null stays); true when removed.
// For a writer that gives up on a file which holds nothing worth keeping.
bool RemoveRegularFile(QFile& file);

// The reason of the file's last failure: its error text, or the system's text for errno when Qt has none.
QString ErrorText(const QFileDevice& file);

}  // namespace file_write
