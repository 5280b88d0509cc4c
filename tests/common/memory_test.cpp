/*
 * Each table row is turned into a fresh temporary tree holding a meminfo file, a process cgroup
 * file and per-group memory files, and AvailableMemoryBytes is pointed at that tree through
 * MemoryFiles. The result is compared in bytes, so the real machine's memory and limits play no
 * part.
 */
#include <gtest/gtest.h>

#include "common/memory.h"
#include "support/test_files.h"

using namespace orv;
using orv::test::TempDir;
using orv::test::WriteAll;

namespace fs = std::filesystem;

// The memory a capture may take: MemAvailable, or less when a cgroup v2 limit of the
// process's group or a group above it allows less; fixture files stand in for /proc and
// /sys/fs/cgroup.
TEST(AvailableMemory, TheSmallerOfTheSystemAndTheCgroupLimits) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct Group {
    const char* path;  // below the cgroup root
    // Kept as text because the file may hold the word "max", meaning no limit, instead of a byte
    // count.
    const char* max;
    uint64_t current;
    // Counts as free again: 2048 MiB limit - (1536 - 1024) MiB used leaves 1536 MiB.
    uint64_t inactiveFile;
  };
  const struct {
    const char* what;
    const char* selfCgroup;
    std::vector<Group> groups;
    uint64_t expected;
  } cases[] = {
      {"no cgroup v2 line (cgroup v1 only)",
       "4:memory:/x\n",
       {{"/x", "1048576", 0, 0}},
       8000 * MiB},
      {"no limit", "0::/app.service\n", {{"/app.service", "max", 100 * MiB, 0}}, 8000 * MiB},
      {"a unit's limit",
       "0::/system.slice/app.service\n",
       {{"/system.slice/app.service", "2147483648", 512 * MiB, 0}},
       1536 * MiB},
      {"the file cache it may drop is not used memory",
       "0::/app.service\n",
       {{"/app.service", "2147483648", 1536 * MiB, 1024 * MiB}},
       1536 * MiB},
      {"a tighter limit higher up",
       "0::/user.slice/user-1000.slice/app.scope\n",
       {{"/user.slice/user-1000.slice/app.scope", "4294967296", 0, 0},
        {"/user.slice", "1073741824", 768 * MiB, 0}},
       256 * MiB},
      {"a container's own namespace: its root group",
       "0::/\n",
       {{"", "3221225472", MiB, 0}},
       3071 * MiB},
      {"a group at its limit (not 0, which means unknown)",
       "1:name=systemd:/\n0::/full\n",
       {{"/full", "104857600", 200 * MiB, 0}},
       1},
      {"the system has less than the group allows",
       "0::/big\n",
       {{"/big", "17179869184", 0, 0}},
       8000 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MemoryFiles files{(dir.path / "meminfo").string(), (dir.path / "cgroup").string(),
                      (dir.path / "sys").string()};
    // 8192000 kB / 1024 = 8000 MiB, the result wherever no group allows less.
    WriteAll(files.meminfo, "MemTotal:       16000000 kB\nMemAvailable:    8192000 kB\n");
    WriteAll(files.selfCgroup, c.selfCgroup);
    for (const Group& g : c.groups) {
      // Joined as strings, since fs::path's / operator would drop the root before a path starting
      // with "/". Parent folders made on the way, such as user-1000.slice, get no memory files.
      const fs::path folder = fs::path(files.cgroupRoot + g.path);
      fs::create_directories(folder);
      WriteAll(folder / "memory.max", std::string(g.max) + "\n");
      WriteAll(folder / "memory.current", std::to_string(g.current) + "\n");
      // The neighbouring keys "file" and "active_file" would give wrong numbers if inactive_file
      // were not matched as a whole key.
      WriteAll(folder / "memory.stat", "anon 1234\nfile 99\nactive_file 5\ninactive_file " +
                                           std::to_string(g.inactiveFile) + "\nshmem 0\n");
    }
    EXPECT_EQ(AvailableMemoryBytes(files), c.expected);
  }
}
