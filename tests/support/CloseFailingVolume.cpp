/*
 * Serves a tiny FUSE file system from a thread inside the test process. The constructor opens the
 * FUSE device, mounts it and starts the thread. serve() then waits on the device and the stop pipe
 * and passes each request to handle(), which writes its answer back to the same device. A write
 * marks its file handle in written_, and the flush that the kernel sends on close() turns that
 * mark into the chosen error once. Only names, node numbers and sizes are kept, not file contents.
 * On other platforms construction throws.
 */
#include "support/CloseFailingVolume.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#endif

namespace velmora::testing {

#ifndef __linux__

// No object can exist here because construction throws, so the empty members below only give the
// linker its definitions.
CloseFailingVolume::CloseFailingVolume(int closeError) : closeError_(closeError) {
  throw Unavailable("FUSE volumes are mounted here only on Linux");
}
CloseFailingVolume::~CloseFailingVolume() = default;
void CloseFailingVolume::serve() {}
void CloseFailingVolume::handle(const char*, std::size_t) {}

#else

namespace {

constexpr std::uint64_t kTopFolder = FUSE_ROOT_ID;
constexpr std::uint32_t kMaxWrite = 128 * 1024;
// A read from the FUSE device fails when the buffer cannot hold the largest request. A write
// carries headers on top of its data, hence 128 KiB for the data plus 64 KiB of room.
constexpr std::size_t kReadBuffer = kMaxWrite + 64 * 1024;

fuse_attr attributesOf(std::uint64_t node, std::uint64_t size, bool folder) {
  fuse_attr attr{};
  attr.ino = node;
  attr.size = size;
  // Counts 512-byte units rounded up: a size of 513 gives 2 blocks, a size of 0 gives 0.
  attr.blocks = (size + 511) / 512;
  attr.mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
  attr.nlink = folder ? 2 : 1;
  attr.blksize = 4096;
  return attr;
}

}  // namespace

// mountPoint_ is built from dir_, so dir_ has to stay declared before it in the class.
CloseFailingVolume::CloseFailingVolume(int closeError) : closeError_(closeError), mountPoint_(dir_ / "volume") {
  if (::geteuid() != 0) throw Unavailable("mounting a FUSE volume needs root");
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw Unavailable("pipe failed");
  std::filesystem::create_directory(mountPoint_);
  device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device_ < 0) {
    // errno is saved first because close() may overwrite it. The descriptors are closed by hand
    // since a constructor that throws gets no destructor call.
    const int error = errno;
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    throw Unavailable(std::string("cannot open /dev/fuse: ") + std::strerror(error));
  }
  // The fd option ties the mount to the device opened above. rootmode is read as octal, and 40000
  // marks the root as a directory.
  const std::string options = "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("velmora-test", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    const int error = errno;
    ::close(device_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    throw Unavailable(std::string("cannot mount a FUSE volume: ") + std::strerror(error));
  }
  mounted_ = true;
  // The kernel's first request waits in the device until this thread reads it, so starting the
  // thread after the mount loses nothing.
  server_ = std::thread([this] { serve(); });
}

// Closing the device ends the connection, also while a file is still open on the volume.
CloseFailingVolume::~CloseFailingVolume() {
  // A detaching unmount succeeds while files on the volume are still open, where a plain one would
  // fail as busy.
  if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  [[maybe_unused]] const auto written = ::write(stopPipe_[1], "x", 1);
  // The thread polls and reads these descriptors, so they may be closed only after it has ended.
  if (server_.joinable()) server_.join();
  if (device_ >= 0) ::close(device_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void CloseFailingVolume::serve() {
  std::vector<char> buffer(kReadBuffer);
  for (;;) {
    pollfd watched[2] = {{device_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is looked at before the device, so a stop wins over requests still queued.
    if (watched[1].revents) return;
    if (watched[0].revents & (POLLERR | POLLHUP)) return;
    // One read delivers exactly one whole request, so no framing or leftover bytes need handling.
    const ssize_t got = ::read(device_, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;  // ENOENT: an interrupted request
    if (got <= 0) return;
    handle(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Decodes one request and answers it. The request must hold at least a full header, since the
// length below is an unsigned subtraction. Structures are copied out with memcpy, which avoids any
// alignment demand on the buffer.
void CloseFailingVolume::handle(const char* request, std::size_t length) {
  fuse_in_header in;
  std::memcpy(&in, request, sizeof in);
  const char* argument = request + sizeof in;
  const std::size_t argumentLength = length - sizeof in;

  // Takes a positive errno, or 0, and negates it as the protocol wants. An error drops the body: a
  // 16-byte header with an 8-byte body has length 24, but 16 with an error. The kernel matches the
  // answer to its request by `unique` and expects it whole in a single write.
  auto reply = [this, &in](int error, const void* body = nullptr, std::size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + (error ? 0 : size));
    out.error = -error;
    out.unique = in.unique;
    std::vector<char> message(out.len);
    std::memcpy(message.data(), &out, sizeof out);
    if (!error && size) std::memcpy(message.data() + sizeof out, body, size);
    [[maybe_unused]] const auto written = ::write(device_, message.data(), message.size());
  };
  auto fileNamed = [this](const char* name) -> File* {
    const auto it = files_.find(name);
    return it == files_.end() ? nullptr : &it->second;
  };
  auto fileAt = [this](std::uint64_t node) -> File* {
    for (auto& [name, file] : files_) {
      if (file.node == node) return &file;
    }
    return nullptr;
  };
  // The validity times stay zero, so the kernel asks again instead of relying on cached names and
  // attributes.
  auto entryOf = [](const File& file) {
    fuse_entry_out entry{};
    entry.nodeid = file.node;
    entry.attr = attributesOf(file.node, file.size, false);
    return entry;
  };
  // Each open gets a fresh handle number, so two opens of one file track their writes separately.
  // Descriptors made by dup() share a handle.
  auto open = [this] {
    fuse_open_out opened{};
    opened.fh = nextHandle_++;
    opened.open_flags = FOPEN_DIRECT_IO;  // every write reaches us, none is cached
    written_[opened.fh] = false;
    return opened;
  };

  switch (in.opcode) {
    case FUSE_INIT: {
      fuse_init_in offered;
      // The size of this structure differs between protocol versions, so no more is copied than
      // both sides have.
      std::memcpy(&offered, argument, std::min(argumentLength, sizeof offered));
      fuse_init_out accepted{};
      accepted.major = FUSE_KERNEL_VERSION;
      accepted.minor = FUSE_KERNEL_MINOR_VERSION;
      accepted.max_readahead = offered.max_readahead;
      // Without this flag the kernel splits writes into single pages and kMaxWrite has no effect.
      // Other offered features stay off.
      accepted.flags = offered.flags & FUSE_BIG_WRITES;
      accepted.max_write = kMaxWrite;
      accepted.time_gran = 1;
      reply(0, &accepted, sizeof accepted);
      return;
    }
    case FUSE_GETATTR: {
      fuse_attr_out out{};
      if (in.nodeid == kTopFolder) {
        out.attr = attributesOf(kTopFolder, 0, true);
      } else if (const File* file = fileAt(in.nodeid)) {
        out.attr = attributesOf(file->node, file->size, false);
      } else {
        reply(ENOENT);
        return;
      }
      reply(0, &out, sizeof out);
      return;
    }
    case FUSE_LOOKUP: {
      const File* file = in.nodeid == kTopFolder ? fileNamed(argument) : nullptr;
      if (!file) {
        reply(ENOENT);
        return;
      }
      const fuse_entry_out entry = entryOf(*file);
      reply(0, &entry, sizeof entry);
      return;
    }
    case FUSE_CREATE: {
      if (in.nodeid != kTopFolder) {
        reply(EACCES);
        return;
      }
      const char* name = argument + sizeof(fuse_create_in);
      File& file = files_[name];
      // Node 0 marks an entry that the map has just made. An existing file keeps its node number
      // and is only emptied.
      if (file.node == 0) file.node = nextNode_++;
      file.size = 0;
      // The kernel expects the entry and the open result back to back in one body. Braced
      // initialisers run in order, so entryOf() sees the size already reset.
      struct {
        fuse_entry_out entry;
        fuse_open_out open;
      } created{entryOf(file), open()};
      reply(0, &created, sizeof created);
      return;
    }
    case FUSE_OPEN: {
      if (!fileAt(in.nodeid)) {
        reply(ENOENT);
        return;
      }
      const fuse_open_out opened = open();
      reply(0, &opened, sizeof opened);
      return;
    }
    case FUSE_SETATTR: {
      fuse_setattr_in change;
      std::memcpy(&change, argument, sizeof change);
      File* file = fileAt(in.nodeid);
      if (!file) {
        reply(ENOENT);
        return;
      }
      // Only a size change is stored, which is also how truncation on open arrives. Other changes
      // are answered with success, but the attributes sent back stay as they were.
      if (change.valid & FATTR_SIZE) file->size = change.size;
      fuse_attr_out out{};
      out.attr = attributesOf(file->node, file->size, false);
      reply(0, &out, sizeof out);
      return;
    }
    case FUSE_WRITE: {
      fuse_write_in write;
      std::memcpy(&write, argument, sizeof write);
      File* file = fileAt(in.nodeid);
      if (!file) {
        reply(EBADF);
        return;
      }
      // The size grows only when a write passes the end: with 100 bytes, 10 more at offset 95 give
      // 105, while at offset 20 it stays 100.
      file->size = std::max<std::uint64_t>(file->size, write.offset + write.size);
      written_[write.fh] = true;
      // Counted before the reply, so a program whose write has returned already finds its bytes in
      // the total.
      bytesWritten_ += write.size;
      fuse_write_out out{};
      out.size = write.size;
      reply(0, &out, sizeof out);
      return;
    }
    // The kernel sends a flush for each close() of a descriptor and hands its error to the caller.
    // An error on FUSE_RELEASE would not reach close(), so the failure has to be given here.
    case FUSE_FLUSH: {
      fuse_flush_in flush;
      std::memcpy(&flush, argument, sizeof flush);
      // Said once, as a network file system says a lost write: a later close of the same file
      // has nothing new to report.
      if (written_[flush.fh]) {
        written_[flush.fh] = false;
        // Raised before the reply, so a test that has seen close() fail reads the new count.
        ++failedCloses_;
        reply(closeError_);
      } else {
        reply(0);
      }
      return;
    }
    case FUSE_RELEASE: {
      fuse_release_in release;
      std::memcpy(&release, argument, sizeof release);
      // Release comes once the last descriptor of the handle is gone. Handle numbers are not
      // reused, so the entry can go.
      written_.erase(release.fh);
      reply(0);
      return;
    }
    case FUSE_STATFS: {
      fuse_statfs_out out{};
      // With 4096-byte blocks this reports 4 GiB in total and 2 GiB free, whatever has been
      // written.
      out.st.blocks = 1 << 20;
      out.st.bfree = out.st.bavail = 1 << 19;
      out.st.files = out.st.ffree = 1 << 16;
      out.st.bsize = out.st.frsize = 4096;
      out.st.namelen = 255;
      reply(0, &out, sizeof out);
      return;
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // no answer expected
    case FUSE_DESTROY:
      reply(0);
      return;
    // Reads end up here too, so a file on this volume cannot be read back.
    default:
      reply(ENOSYS);
      return;
  }
}

#endif

}  // namespace velmora::testing
