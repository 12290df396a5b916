// The handlers of the leaf commands, one file per area under cmd/. A handler receives the
// command's arguments (flags removed) and returns when the command has run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellon::cmd {

using Arguments = std::vector<std::string>;

// cmd/appcontrol.cpp
void appmgrShowRun(const Arguments& args);
void appmgrSetRun(const Arguments& args);

// cmd/appnm.cpp
void appnmListAllRun(const Arguments& args);
void appnmAddRun(const Arguments& args);
void appnmDelRun(const Arguments& args);

// cmd/completion.cpp
void completionRun(const Arguments& args);
// The bash completion script for the whole tree.
std::string BashCompletionScript();

// cmd/fileprotect.cpp
void fileprotectListAllRun(const Arguments& args);
void fileprotectAddRun(const Arguments& args);
void fileprotectDelRun(const Arguments& args);

// cmd/ima.cpp
void imalistAllRun(const Arguments& args);
void imarefreshAllRun(const Arguments& args);
void imaresetRun(const Arguments& args);
void imaaddRun(const Arguments& args);
void imadelRun(const Arguments& args);

// cmd/kmod.cpp
void addBlacklistRun(const Arguments& args);
void delBlacklistRun(const Arguments& args);
void showBlacklistRun(const Arguments& args);
void kmodunrmRun(const Arguments& args);
void KmodUnrmListRun(const Arguments& args);

// cmd/processalert.cpp
void processAlertSetOnRun(const Arguments& args);
void processAlertSetOffRun(const Arguments& args);
void processAlertShowRun(const Arguments& args);
void processAlertListAllRun(const Arguments& args);
void processAlertAddRun(const Arguments& args);
void processAlertDelRun(const Arguments& args);

// cmd/protect.cpp
void protectListAllRun(const Arguments& args);
void protectAddRun(const Arguments& args);
void protectDelRun(const Arguments& args);

// cmd/selinux.cpp
void adminsStatusRun(const Arguments& args);
void adminsOnRun(const Arguments& args);
void adminsOffRun(const Arguments& args);

// cmd/sem.cpp
void semSetRun(const Arguments& args);
void semGetRun(const Arguments& args);
void semListRun(const Arguments& args);

// cmd/unkill.cpp
void unkillListAllRun(const Arguments& args);
void unkillAddRun(const Arguments& args);
void unkillDelRun(const Arguments& args);

// cmd/usbcontrol.cpp
void usbmanagerSetOnRun(const Arguments& args);
void usbmanagerSetOffRun(const Arguments& args);
void usbmanagerShowRun(const Arguments& args);
void usbmanagerListAllRun(const Arguments& args);
void usbmanagerAddRun(const Arguments& args);
void usbmanagerDelRun(const Arguments& args);
// A USB id as typed: a base-16 number with an optional sign, no prefix. A text that is not
// such a number gives 0; a number beyond the signed 64-bit range gives the nearest bound.
int64_t ParseHexID(std::string_view text);

}  // namespace quellon::cmd
