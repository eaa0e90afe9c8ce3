// Checks that read another process's /proc entries behind a capability (the
// timer slack takes CAP_SYS_NICE) run as root, and for any other user in a
// user namespace of their own: its owner holds every capability over the
// processes inside it.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs probe in a forked child that has entered a new user namespace, so
// that the processes the probe starts are in it too. Returns probe's value,
// or nothing, with the reason in why, when no namespace could be made (in a
// chroot, or where the system forbids unprivileged ones).
std::optional<long> in_own_user_namespace(const std::function<long()> &probe, std::string &why);
