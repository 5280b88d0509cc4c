/*
 * Reads Linux's /proc text files to find the processes below a root and to measure their memory
 * and CPU time. Each call reads afresh and keeps nothing, so figures from separate calls belong to
 * slightly different moments. A file that cannot be opened counts as zero or is skipped, since
 * processes may exit during the walk.
 */
#include "support/proc_tree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstring>
#include <map>

namespace orv::bench {

namespace {
// A "Name:   123 kB" line's number.
long FieldKiB(const QString& file, const char* field) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const size_t n = std::strlen(field);
  // The colon must follow the name directly: "Pss" matches "Pss:" but not "Pss_Anon:", where
  // line[3] is '_'. The size test keeps that index in range.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field) && line.size() > static_cast<int>(n) && line[n] == ':')
      return line.mid(static_cast<int>(n) + 1).trimmed().split(' ').value(0).toLong();
  return 0;
}
}  // namespace

std::vector<long> Descendants(long root) {
  std::map<long, std::vector<long>> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const long pid = entry.toLong(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    const QByteArray line = stat.readAll();
    // Skipping ") " leaves the state at index 0 and the parent's pid at index 1: "7 (a b) S 3"
    // files 7 under 3.
    children[line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLong()].push_back(pid);
  }
  // The root itself is not in the result, so TreePssKiB adds it separately.
  std::vector<long> found, pending = children[root];
  while (!pending.empty()) {
    const long pid = pending.back();
    pending.pop_back();
    found.push_back(pid);
    for (long child : children[pid]) pending.push_back(child);
  }
  return found;
}

long StatusKiB(long pid, const char* field) {
  return FieldKiB(QStringLiteral("/proc/%1/status").arg(pid), field);
}

unsigned long long CpuTicks(long pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  // The name may hold spaces and parentheses: the fields start after the last ')'.
  const QByteArray line = stat.readAll();
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  // Index 0 is field 3, so field 14 is at index 11. The size test also covers an empty read.
  return f.size() < 13 ? 0 : f[11].toULongLong() + f[12].toULongLong();  // fields 14 and 15
}

long PssKiB(long pid) { return FieldKiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss"); }

PssParts PssPartsOf(long pid) {
  PssParts parts;
  parts.pid = pid;
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (cmdline.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    parts.name = args.value(0).mid(args.value(0).lastIndexOf('/') + 1).toStdString();
    for (const QByteArray& arg : args)
      if (arg.startsWith("--type=")) parts.name += " " + arg.mid(7).toStdString();
  }
  QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
  if (!smaps.open(QIODevice::ReadOnly)) return parts;
  // Points at the total for the current mapping; each header line redirects it, and the "Pss:"
  // line that follows adds there.
  long* into = &parts.privateKiB;
  for (const QByteArray& line : smaps.readAll().split('\n')) {
    if (line.startsWith("Pss:")) {
      *into += line.mid(4).trimmed().split(' ').value(0).toLong();
      continue;
    }
    // A mapping's first line: "start-end perms offset dev inode [path]".
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 5 || !f[0].contains('-') || f[0].endsWith(':')) continue;
    const QByteArray path = f.value(5);
    // These paths also start with '/', so they must be tested before the general file case.
    // Unnamed mappings and names such as "[heap]" count as private.
    if (path.startsWith("/dev/shm/") || path.startsWith("/memfd:") || path.startsWith("/SYSV"))
      into = &parts.sharedKiB;
    else if (path.startsWith('/'))
      into = &parts.fileKiB;
    else
      into = &parts.privateKiB;
  }
  return parts;
}

long TreePssKiB(long root) {
  long sum = PssKiB(root);
  for (long pid : Descendants(root)) sum += PssKiB(pid);
  return sum;
}

}  // namespace orv::bench
