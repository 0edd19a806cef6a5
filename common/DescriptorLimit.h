#pragma once
// The process's limit of open file descriptors (RLIMIT_NOFILE). Every client
// connection holds one; a service's default soft limit of 1,024 is far below
// what a room may hold, while the hard limit is usually much higher.

namespace DescriptorLimit {

// Raises the soft limit to the hard one, once at start; a system that
// refuses (a service whose unit already set both) keeps what it has.
void raiseToHard();
// The soft limit now: no descriptor numbered at or above it can be opened.
int current();

} // namespace DescriptorLimit
