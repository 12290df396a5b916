// The handlers of the leaf commands, one file per area under cmd/. A handler receives the
// command's arguments (flags removed) and returns when the command has run.
#pragma once

#include <string>
#include <vector>

namespace quellon::cmd {

using Arguments = std::vector<std::string>;

// cmd/selinux.cpp
void adminsStatusRun(const Arguments& args);
void adminsOnRun(const Arguments& args);
void adminsOffRun(const Arguments& args);

// cmd/sem.cpp
void semSetRun(const Arguments& args);
void semGetRun(const Arguments& args);
void semListRun(const Arguments& args);

}  // namespace quellon::cmd
