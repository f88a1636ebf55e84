#include "restapi/runtime_limits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tandor::restapi {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(ReadRuntimeLimits, EnvironmentTable) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    uint64_t process_memory;
    uint64_t request_memory;  // expected when error is empty
    unsigned threads;
    std::string error;
  } cases[] = {
      {{}, 8 * kGiB, 256 * kMiB, 64, ""},
      {{}, 512 * kMiB, 128 * kMiB, 64, ""},
      {{}, 1 * kGiB, 256 * kMiB, 64, ""},
      {{}, 1001, 250, 64, ""},
      // The byte-size syntax of the options: unit letters are decimal factors.
      {{{"TANDOR_REQUEST_MEMORY", "64MiB"}}, 8 * kGiB, 64'000'000, 64, ""},
      {{{"TANDOR_REQUEST_MEMORY", "1g"}}, 512 * kMiB, 1'000'000'000, 64, ""},
      {{{"TANDOR_REQUEST_MEMORY", "1048577"}}, 8 * kGiB, 1'048'577, 64, ""},
      {{{"TANDOR_REQUEST_MEMORY", "1.5 kb"}}, 8 * kGiB, 1500, 64, ""},
      {{{"TANDOR_HANDLER_THREADS", "1"}}, 8 * kGiB, 256 * kMiB, 1, ""},
      {{{"TANDOR_HANDLER_THREADS", "1024"}}, 8 * kGiB, 256 * kMiB, 1024, ""},
      {{{"TANDOR_HANDLER_THREADS", "+7"}, {"TANDOR_REQUEST_MEMORY", "2m"}},
       8 * kGiB,
       2'000'000,
       7,
       ""},
      {{{"TANDOR_REQUEST_MEMORY", "abc"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"abc\": invalid size: 'abc'"},
      {{{"TANDOR_REQUEST_MEMORY", "0"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"0\": must be above 0 bytes"},
      {{{"TANDOR_REQUEST_MEMORY", "0.4"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"0.4\": must be above 0 bytes"},
      {{{"TANDOR_REQUEST_MEMORY", "-1"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"-1\": invalid size: '-1'"},
      {{{"TANDOR_REQUEST_MEMORY", ""}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"\": invalid size: ''"},
      {{{"TANDOR_REQUEST_MEMORY", "99999999p"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_REQUEST_MEMORY \"99999999p\": size out of range: '99999999p'"},
      {{{"TANDOR_HANDLER_THREADS", "0"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"0\": must be 1 to 1024"},
      {{{"TANDOR_HANDLER_THREADS", "1025"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"1025\": must be 1 to 1024"},
      {{{"TANDOR_HANDLER_THREADS", "-1"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"-1\": must be 1 to 1024"},
      {{{"TANDOR_HANDLER_THREADS", "x"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"x\": invalid integer: 'x'"},
      {{{"TANDOR_HANDLER_THREADS", "8 "}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"8 \": invalid integer: '8 '"},
      {{{"TANDOR_HANDLER_THREADS", "4294967297"}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"4294967297\": must be 1 to 1024"},
      // A good value of one does not hide a bad value of the other.
      {{{"TANDOR_REQUEST_MEMORY", "1m"}, {"TANDOR_HANDLER_THREADS", ""}},
       8 * kGiB,
       0,
       0,
       "invalid TANDOR_HANDLER_THREADS \"\": invalid integer: ''"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.env) label += name + "=\"" + value + "\" ";
    SCOPED_TRACE(label + "process memory " + std::to_string(c.process_memory));
    const flags::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const http::Result<RuntimeLimits> limits = ReadRuntimeLimits(env, c.process_memory);
    if (c.error.empty()) {
      ASSERT_TRUE(limits.ok()) << limits.error().text;
      EXPECT_EQ(limits->request_memory, c.request_memory);
      EXPECT_EQ(limits->handler_threads, c.threads);
    } else {
      ASSERT_FALSE(limits.ok());
      EXPECT_EQ(limits.error().text, c.error);
      EXPECT_EQ(limits.error().code, std::errc::invalid_argument);
    }
  }
}

// A file system root of its own per test, holding a fake /proc/self and cgroup mounts.
class ProcessMemoryTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "limits-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    const std::filesystem::path file = root_ / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  std::filesystem::path root_;
};

constexpr uint64_t kPhysical = 16 * kGiB;
constexpr char kV2Mount[] = "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
constexpr char kV1Mounts[] =
    "22 1 0:20 / /proc rw - proc proc rw\n"
    "36 27 0:32 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 27 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
constexpr char kV1Cgroups[] = "4:memory:/docker/abc\n1:cpu:/other\n0::/\n";

TEST_F(ProcessMemoryTest, CgroupFilesTable) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    Files files;
    uint64_t expected;
  } cases[] = {
      {"no /proc: the physical memory", {}, kPhysical},
      {"no cgroup mounts",
       {{"proc/self/mountinfo", "22 1 0:20 / /proc rw - proc proc rw\n"},
        {"proc/self/cgroup", "0::/\n"}},
       kPhysical},
      {"v2 limit of the process's own cgroup",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/app.slice/tandor.service\n"},
        {"sys/fs/cgroup/app.slice/tandor.service/memory.max", "1073741824\n"}},
       kGiB},
      {"v2 max in the own cgroup, a limit on an ancestor",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/app.slice/tandor.service\n"},
        {"sys/fs/cgroup/app.slice/tandor.service/memory.max", "max\n"},
        {"sys/fs/cgroup/app.slice/memory.max", "2147483648\n"}},
       2 * kGiB},
      {"v2 max all the way up",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/app.slice/tandor.service\n"},
        {"sys/fs/cgroup/app.slice/tandor.service/memory.max", "max\n"},
        {"sys/fs/cgroup/app.slice/memory.max", "max\n"}},
       kPhysical},
      {"v2 limit above the physical memory",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/big\n"},
        {"sys/fs/cgroup/big/memory.max", std::to_string(4 * kPhysical) + "\n"}},
       kPhysical},
      {"v2 in a cgroup namespace: the mount is the process's cgroup",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "536870912\n"}},
       512 * kMiB},
      {"v1 memory controller",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Cgroups},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "805306368\n"},
        {"sys/fs/cgroup/cpu/other/memory.limit_in_bytes", "1024\n"}},
       768 * kMiB},
      {"v1 without a limit (its largest page count)",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Cgroups},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       kPhysical},
      {"v1 mounted from the process's own cgroup",
       {{"proc/self/mountinfo",
         "40 27 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"proc/self/cgroup", kV1Cgroups},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
       256 * kMiB},
      {"v1 cgroup outside the mounted part of the hierarchy",
       {{"proc/self/mountinfo",
         "40 27 0:36 /docker/abcd /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"proc/self/cgroup", kV1Cgroups},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "268435456\n"}},
       kPhysical},
      {"hybrid: v2 without the memory controller beside v1's, the least wins",
       {{"proc/self/mountinfo",
         std::string(kV1Mounts) +
             "46 27 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw,nsdelegate\n"},
        {"proc/self/cgroup", kV1Cgroups},
        {"sys/fs/cgroup/unified/memory.max", "3221225472\n"},
        {"sys/fs/cgroup/memory/docker/memory.limit_in_bytes", "4294967296\n"}},
       3 * kGiB},
      {"unreadable numbers set no limit",
       {{"proc/self/mountinfo", kV2Mount},
        {"proc/self/cgroup", "0::/x\n"},
        {"sys/fs/cgroup/x/memory.max", "12 bytes\n"},
        {"sys/fs/cgroup/memory.max", ""}},
       kPhysical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    for (const auto& [path, text] : c.files) Write(path, text);
    EXPECT_EQ(ProcessMemory(root_, kPhysical), c.expected);
  }
}

}  // namespace
}  // namespace tandor::restapi
