#pragma once

#include <filesystem>

namespace oblet::test::OwnMounts {

// The file systems this process mounted for its tests (TmpfsMounts, FuseMounts note each
// one), so that what may only ever write on one of them can tell it from the machine's
// own disk.

void add(const std::filesystem::path& point);
void remove(const std::filesystem::path& point);

// True when `folder` is the root of a file system noted here that is still mounted there
// (its device differs from its parent folder's): a refused or lost mount leaves a plain
// folder on the disk beneath.
bool holds(const std::filesystem::path& folder);

} // namespace oblet::test::OwnMounts
