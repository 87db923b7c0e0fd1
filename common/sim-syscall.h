// Generic target system calls on top of the host-callback table, for
// processor models that trap system calls (this model uses semihosting).
#ifndef COMMON_SIM_SYSCALL_H
#define COMMON_SIM_SYSCALL_H

#include <cstdint>

#include "common/sim-callback.h"

inline constexpr int SIM_SYSCALL_MAGIC = 0x12344321;

struct sim_syscall_request {
  int func;
  int64_t arg1, arg2, arg3, arg4, arg5, arg6, arg7;
  int64_t result;
  int64_t result2;
  int errcode;
  void* p1;
  void* p2;
  int64_t x1, x2;
  int (*read_mem)(host_callback_table*, sim_syscall_request*, uint64_t taddr, char* buffer,
                  int count);
  int (*write_mem)(host_callback_table*, sim_syscall_request*, uint64_t taddr,
                   const char* buffer, int count);
  int magic;
};

int target_syscall_emulate(host_callback_table* cb, sim_syscall_request* sc);
int target_read_path(host_callback_table* cb, sim_syscall_request* sc, uint64_t taddr,
                     char** path);
int target_read_string(host_callback_table* cb, sim_syscall_request* sc, char* buffer,
                       int size, uint64_t taddr);

#endif
