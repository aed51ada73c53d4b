// macOS has <sys/syscall.h>, with the SYS_ numbers of its own system calls (syscall(2), declared
// in <unistd.h>). Our sources only test for Linux's SYS_close_range and SYS_pidfd_open, which
// macOS does not define, so nothing needs declaring here. For the macOS compile check only.
#ifndef VELMORA_MACOS_CHECK_SYS_SYSCALL_H
#define VELMORA_MACOS_CHECK_SYS_SYSCALL_H
#endif
