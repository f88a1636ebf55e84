#include "restapi/runtime_limits.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "flags/convert.h"
#include "http/runtime/blocking_pool.h"

namespace tandor::restapi {
namespace {

constexpr std::string_view kRequestMemory = "TANDOR_REQUEST_MEMORY";
constexpr std::string_view kHandlerThreads = "TANDOR_HANDLER_THREADS";
// Far above what the API's bodies need, so the quarter of memory rules only on small machines.
constexpr uint64_t kMaxDefaultRequestMemory = uint64_t{256} << 20;
constexpr int64_t kMaxHandlerThreads = 1024;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

http::Error Invalid(std::string_view name, std::string_view value, std::string_view why) {
  std::string text = "invalid ";
  text.append(name).append(" \"").append(value).append("\": ").append(why);
  return {std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

std::optional<std::string> ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

bool HasItem(std::string_view list, std::string_view item) {
  return std::ranges::count(Split(list, ','), item) > 0;
}

// A limit file's number; "max" and anything else unparsable set none.
uint64_t ParseLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : kNoLimit;
}

// The two hierarchies that can bound the memory: v2's one, and v1's memory controller.
struct Hierarchy {
  bool v2;
  std::string_view limit_file;
};
constexpr Hierarchy kHierarchies[] = {{true, "memory.max"}, {false, "memory.limit_in_bytes"}};

struct Mount {
  std::string_view root;   // the cgroup mounted there
  std::string_view point;  // where
};

// From /proc/self/mountinfo: "id parent dev root point options [optional...] - type source super".
std::optional<Mount> FindMount(std::string_view mountinfo, const Hierarchy& h) {
  for (std::string_view line : Split(mountinfo, '\n')) {
    const std::vector<std::string_view> f = Split(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash - f.begin() < 6 || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    if (h.v2 ? type == "cgroup2" : type == "cgroup" && HasItem(dash[3], "memory")) {
      return Mount{f[3], f[4]};
    }
  }
  return std::nullopt;
}

// From /proc/self/cgroup: "id:controllers:path", v2's line being "0::path".
std::optional<std::string_view> FindCgroup(std::string_view cgroups, const Hierarchy& h) {
  for (std::string_view line : Split(cgroups, '\n')) {
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (h.v2 ? id == "0" && controllers.empty() : HasItem(controllers, "memory")) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// The least limit of the process's cgroup and its ancestors up to the mount's root: each one
// bounds all below it, and a cgroup of its own often sets none.
uint64_t LeastLimit(const std::filesystem::path& root, const Mount& mount, std::string_view cgroup,
                    std::string_view limit_file) {
  std::string_view below = cgroup;
  if (mount.root != "/") {
    // A cgroup outside the mounted part of the hierarchy cannot be read.
    if (!cgroup.starts_with(mount.root)) return kNoLimit;
    below.remove_prefix(mount.root.size());
    if (!below.empty() && below.front() != '/') return kNoLimit;
  }
  while (below.ends_with('/')) below.remove_suffix(1);
  const std::filesystem::path top = root / std::filesystem::path(mount.point).relative_path();
  uint64_t least = kNoLimit;
  for (;;) {
    const std::filesystem::path dir = top / std::filesystem::path(below).relative_path();
    if (std::optional<std::string> text = ReadText(dir / limit_file)) {
      least = std::min(least, ParseLimit(*text));
    }
    if (below.empty()) return least;
    const size_t slash = below.rfind('/');
    below = below.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

}  // namespace

http::Result<RuntimeLimits> ReadRuntimeLimits(const flags::EnvLookup& env,
                                              uint64_t process_memory) {
  RuntimeLimits limits{std::min(kMaxDefaultRequestMemory, process_memory / 4),
                       http::BlockingPool::kDefaultThreads};
  if (std::optional<std::string> text = env(kRequestMemory)) {
    const flags::Converted<int64_t> size = flags::ParseByteSize(*text);
    if (!size.ok()) return Invalid(kRequestMemory, *text, size.error);
    if (size.value <= 0) return Invalid(kRequestMemory, *text, "must be above 0 bytes");
    limits.request_memory = static_cast<uint64_t>(size.value);
  }
  if (std::optional<std::string> text = env(kHandlerThreads)) {
    const flags::Converted<int64_t> threads = flags::ParseInteger(*text);
    if (!threads.ok()) return Invalid(kHandlerThreads, *text, threads.error);
    if (threads.value < 1 || threads.value > kMaxHandlerThreads) {
      return Invalid(kHandlerThreads, *text, "must be 1 to 1024");
    }
    limits.handler_threads = static_cast<unsigned>(threads.value);
  }
  return limits;
}

uint64_t ProcessMemory(const std::filesystem::path& root, uint64_t physical) {
  const std::optional<std::string> mountinfo = ReadText(root / "proc/self/mountinfo");
  const std::optional<std::string> cgroups = ReadText(root / "proc/self/cgroup");
  if (!mountinfo || !cgroups) return physical;
  // A limit above the physical memory (v1's "none" is a huge number) bounds nothing.
  uint64_t least = physical;
  for (const Hierarchy& h : kHierarchies) {
    const std::optional<Mount> mount = FindMount(*mountinfo, h);
    const std::optional<std::string_view> cgroup = FindCgroup(*cgroups, h);
    if (mount && cgroup) least = std::min(least, LeastLimit(root, *mount, *cgroup, h.limit_file));
  }
  return least;
}

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kNoLimit;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

}  // namespace tandor::restapi
