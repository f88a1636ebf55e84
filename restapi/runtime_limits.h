#pragma once

#include <cstdint>
#include <filesystem>

#include "flags/parser.h"
#include "http/api/result.h"

namespace tandor::restapi {

// Process-wide limits taken from the environment rather than from options, so that the option
// table and the help text stay as they are.
struct RuntimeLimits {
  // TANDOR_REQUEST_MEMORY: the request memory (header lists and bodies) all connections together
  // may hold.
  uint64_t request_memory = 0;
  // TANDOR_HANDLER_THREADS: the threads of the pool for handlers that may wait.
  unsigned handler_threads = 0;
};

// The limits from `env`, each variable's default where it is unset: a quarter of
// `process_memory` (ProcessMemory), at most 256 MiB, and the pool's default size. A value that
// does not parse or is out of range, even an empty one, is an error whose text names the variable
// and the value.
http::Result<RuntimeLimits> ReadRuntimeLimits(const flags::EnvLookup& env, uint64_t process_memory);

// The memory the process may use: the least of `physical` and the memory limits of its cgroups,
// v2 (memory.max) and v1 (memory.limit_in_bytes), ancestors included. /proc/self and the cgroup
// mounts are read under `root`; what is missing or unreadable sets no limit.
uint64_t ProcessMemory(const std::filesystem::path& root, uint64_t physical);

// The machine's physical memory; the largest count when the system does not say.
uint64_t PhysicalMemory();

}  // namespace tandor::restapi
