// quellon-sim: the stand-in hardening service.
//
//   quellon-sim [--scenario FILE] [--journal FILE]
//   quellon-sim --print-interfaces DIR
//
// Claims org.tovrik.Quellon on the bus of DBUS_SYSTEM_BUS_ADDRESS, journals every method call
// under /org/tovrik/Quellon and answers it from the scenario's overrides or the model. Callers
// other than root are admitted only while three-admin mode is on, and then only when they
// belong to the administrators' group quellon-admin (the three-admin status stays open to all).
// Admission is settled before anything of the call's body is read; a refused call is journaled
// as such, without its arguments, and answered AccessDenied. Prints "ready" once the name is
// owned; exits 0 on SIGTERM/SIGINT, 2 on a bad scenario, 1 when the bus
// cannot be used. Introspection is answered from the model's declarations, which
// --print-interfaces writes as one interface file per interface instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core_caller.h"
#include "sim/core_codec.h"
#include "sim/core_contract.h"
#include "sim/core_model.h"
#include "sim/core_scenario.h"
#include "sim/model.h"

namespace sim {
namespace {

struct Options {
  std::string scenario;
  std::string journal;
  std::string interfacesDir;
};

class Service;

// A reply to send now or after its delay; owns a reference to the call.
struct Pending {
  Service* service = nullptr;
  sd_bus_message* message = nullptr;
  Call call;
  Entry entry;
  Pending(Service* s, sd_bus_message* m) : service(s), message(sd_bus_message_ref(m)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { sd_bus_message_unref(message); }
};

struct PendingSignal {
  Service* service;
  SignalSpec signal;
};

class Service final : public Registry {
 public:
  Service(Scenario& scenario, int journalFd) : scenario_(scenario), journalFd_(journalFd) {}
  ~Service() {
    sd_bus_flush_close_unref(bus_);
    sd_event_unref(event_);
  }

  // Registry
  void Method(Object object, MethodInfo info, sim::Method method) override {
    Declared(contract_.AddMethod(object, info, std::move(method)));
  }
  void Signal(Object object, SignalInfo info) override {
    Declared(contract_.AddSignal(object, info));
  }
  void EmitLater(int delayMs, Object object, const char* member, std::string signature,
                 Vs values) override {
    // The model sends only what it declares; a scenario may send anything.
    const DeclaredSignal* declared = contract_.FindSignal(object.path, member);
    if (!declared || declared->signature != signature) {
      std::fprintf(stderr, "quellon-sim: model signal %s \"%s\" is not declared\n", member,
                   signature.c_str());
      return;
    }
    ScheduleSignal(SignalSpec{delayMs, object.path, object.interface, member, std::move(signature),
                              std::move(values)});
  }
  const rapidjson::Value& Config() const override { return scenario_.model; }

  const Contract& contract() const { return contract_; }
  int Start();
  int Run() { return sd_event_loop(event_); }

 private:
  // A wrong declaration is a fault of the model: the service does not start with it.
  static void Declared(const std::string& error) {
    if (error.empty()) return;
    std::fprintf(stderr, "quellon-sim: %s\n", error.c_str());
    std::exit(1);
  }
  static int OnCall(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int OnAncestorCall(sd_bus_message* m, void* userdata, sd_bus_error*);
  static bool IsStandard(sd_bus_message* m);
  int AnswerStandard(sd_bus_message* m);
  int AnswerProperties(sd_bus_message* m, const std::string& path);
  static int OnDelayedReply(sd_event_source* source, uint64_t, void* userdata);
  static int OnSignalTimer(sd_event_source* source, uint64_t, void* userdata);
  static int OnTerminate(sd_event_source* source, const struct signalfd_siginfo*, void*);

  int Handle(sd_bus_message* m);
  static int ArgumentsUnreadable(sd_bus_message* m, int r);
  int Refuse(sd_bus_message* m, const Call& call, std::optional<uid_t> caller);
  void Append(std::string_view text);
  static int CheckReadable(sd_bus_message* m);
  void WriteJournal(sd_bus_message* m, const Call& call);
  void WriteRefusal(const Call& call, const std::string& uid);
  Entry NextEntry(const std::string& member);
  void Answer(Pending& pending);
  int AnswerFromModel(Pending& pending);
  int SendValues(sd_bus_message* call, const std::string& signature, const Vs& values,
                 const char* origin);
  void ScheduleSignal(SignalSpec signal);
  void Emit(const SignalSpec& signal);

  Scenario& scenario_;
  int journalFd_;
  sd_event* event_ = nullptr;
  sd_bus* bus_ = nullptr;
  Contract contract_;
};

// SIGTERM, and SIGINT unless the starter ignores it (a background job of a script must not
// end with the terminal's interrupt meant for the foreground program).
std::vector<int> WatchedSignals() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return {SIGTERM};
  return {SIGTERM, SIGINT};
}

// A text as a JSON string literal.
std::string JsonText(const std::string& text) {
  std::string list = ToJson(Vs{V(text)});
  return list.substr(1, list.size() - 2);
}

int Fail(const char* what, int r) {
  std::fprintf(stderr, "quellon-sim: %s: %s\n", what, std::strerror(-r));
  return 1;
}

// "/", "/org", "/org/tovrik": the paths above the service's tree.
std::vector<std::string> AncestorsOfTheTree() {
  std::vector<std::string> paths{"/"};
  const std::string root = kTreeRoot;
  for (size_t slash = root.find('/', 1); slash != std::string::npos;
       slash = root.find('/', slash + 1)) {
    paths.push_back(root.substr(0, slash));
  }
  return paths;
}

// The caller's user as the bus daemon knows it (from the connection's socket, not from anything
// the caller says); none when the bus cannot tell, for example because the caller has gone.
std::optional<uid_t> CallerUid(sd_bus_message* m) {
  sd_bus_creds* creds = nullptr;
  if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds) < 0) return std::nullopt;
  std::unique_ptr<sd_bus_creds, decltype(&sd_bus_creds_unref)> owner(creds, sd_bus_creds_unref);
  uid_t uid;
  if (sd_bus_creds_get_euid(creds, &uid) < 0) return std::nullopt;
  return uid;
}

// The tool asks for the three-admin status as whoever runs it, before it knows whether it may
// run; everything else is for root, and for the administrators (the members of their group)
// while three-admin mode is on.
bool MayCall(std::optional<uid_t> caller, const Call& call) {
  if (call.path == kSelinux.path && call.member == "SeLinuxShowThreeLevelUserStatus") return true;
  return caller && (*caller == 0 || (state().threeAdmin && IsAdministrator(*caller)));
}

int Service::Start() {
  int r = sd_event_default(&event_);
  if (r < 0) return Fail("cannot create the event loop", r);
  for (int signo : WatchedSignals()) {
    if ((r = sd_event_add_signal(event_, nullptr, signo, OnTerminate, nullptr)) < 0) {
      return Fail("cannot watch signals", r);
    }
  }
  if ((r = sd_bus_open_system(&bus_)) < 0) return Fail("cannot connect to the bus", r);
  sd_bus_set_exit_on_disconnect(bus_, 1);
  if ((r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0) {
    return Fail("cannot attach the bus", r);
  }
  if ((r = sd_bus_add_fallback(bus_, nullptr, kTreeRoot, OnCall, this)) < 0) {
    return Fail("cannot serve the object tree", r);
  }
  for (const std::string& path : AncestorsOfTheTree()) {
    if ((r = sd_bus_add_object(bus_, nullptr, path.c_str(), OnAncestorCall, this)) < 0) {
      return Fail("cannot serve the object tree", r);
    }
  }
  RegisterAreas(*this);
  if ((r = sd_bus_request_name(bus_, kServiceName, 0)) < 0) {
    return Fail("cannot own org.tovrik.Quellon", r);
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return 0;
}

int Service::OnCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  if (IsStandard(m)) return static_cast<Service*>(userdata)->AnswerStandard(m);
  return static_cast<Service*>(userdata)->Handle(m);
}

// "/", "/org" and "/org/tovrik" hold no objects; they answer introspection so that a client
// can walk down to the service's objects. Anything else there is left to the bus library.
int Service::OnAncestorCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr) || !IsStandard(m)) return 0;
  return static_cast<Service*>(userdata)->AnswerStandard(m);
}

bool Service::IsStandard(sd_bus_message* m) {
  return sd_bus_message_is_method_call(m, kIntrospectable, nullptr) ||
         sd_bus_message_is_method_call(m, kProperties, nullptr);
}

// Introspection and properties are the bus's own business, like Peer (which the bus library
// answers): they are neither journaled nor subject to the scenario.
int Service::AnswerStandard(sd_bus_message* m) {
  const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  if (!contract_.HasNode(path)) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "Unknown object '%s'.",
                                      path.c_str());
  }
  if (sd_bus_message_is_method_call(m, kIntrospectable, "Introspect")) {
    return sd_bus_reply_method_return(m, "s", contract_.IntrospectionXml(path).c_str());
  }
  if (sd_bus_message_is_method_call(m, kProperties, nullptr)) return AnswerProperties(m, path);
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                                    "Unknown method %s or interface %s.",
                                    sd_bus_message_get_member(m), sd_bus_message_get_interface(m));
}

// The service has no properties: GetAll answers an empty list for each interface of the node,
// Get and Set name the property unknown.
int Service::AnswerProperties(sd_bus_message* m, const std::string& path) {
  const std::string member = sd_bus_message_get_member(m);
  const std::string signature =
      sd_bus_message_get_signature(m, 1) ? sd_bus_message_get_signature(m, 1) : "";
  const bool known = member == "GetAll" || member == "Get" || member == "Set";
  if (!known) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                                      "Unknown method %s or interface %s.", member.c_str(),
                                      kProperties);
  }
  const std::string wanted = member == "GetAll" ? "s" : member == "Get" ? "ss" : "ssv";
  const char* interface = nullptr;
  if (signature != wanted || sd_bus_message_read_basic(m, 's', &interface) < 0) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS,
                                      "Method %s takes arguments of signature \"%s\", not \"%s\".",
                                      member.c_str(), wanted.c_str(), signature.c_str());
  }
  if (!contract_.HasInterface(path, interface)) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "Unknown interface %s.",
                                      interface);
  }
  if (member == "GetAll") {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owner(reply,
                                                                           sd_bus_message_unref);
    if ((r = sd_bus_message_open_container(reply, 'a', "{sv}")) < 0 ||
        (r = sd_bus_message_close_container(reply)) < 0) {
      return r;
    }
    return sd_bus_send(nullptr, reply, nullptr);
  }
  const char* property = nullptr;
  sd_bus_message_read_basic(m, 's', &property);
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                    "Unknown property %s of interface %s.",
                                    property ? property : "", interface);
}

// Who calls is settled first, from the bus's credentials alone: a refused call's body is not
// read at all, whatever its size. An admitted call's arguments are journaled straight from the
// message, and decoded only for the model, once their signature is the declared one.
int Service::Handle(sd_bus_message* m) {
  auto pending = std::make_unique<Pending>(this, m);
  Call& call = pending->call;
  call.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  call.interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
  call.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
  call.signature = sd_bus_message_get_signature(m, 1) ? sd_bus_message_get_signature(m, 1) : "";
  std::optional<uid_t> caller = CallerUid(m);
  if (!MayCall(caller, call)) return Refuse(m, call, caller);
  call.caller = caller;
  if (int r = CheckReadable(m); r < 0) return ArgumentsUnreadable(m, r);
  WriteJournal(m, call);
  pending->entry = NextEntry(call.member);
  if (pending->entry.delayMs == 0) {
    Answer(*pending);
    return 1;
  }
  uint64_t usec = uint64_t(pending->entry.delayMs) * 1000;
  // Accuracy 1 us: the default lets sd-event answer up to 250 ms late.
  int r = sd_event_add_time_relative(event_, nullptr, CLOCK_MONOTONIC, usec, 1, OnDelayedReply,
                                     pending.get());
  if (r < 0) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "cannot delay: %s",
                                      std::strerror(-r));
  }
  pending.release();  // owned by the timer now
  return 1;
}

// Reads the whole body once, keeping nothing, and rewinds it.
int Service::CheckReadable(sd_bus_message* m) {
  int r = StreamJson(m, nullptr);
  int rewound = sd_bus_message_rewind(m, 1);
  return r < 0 ? r : rewound;
}

int Service::ArgumentsUnreadable(sd_bus_message* m, int r) {
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "cannot read arguments: %s",
                                    std::strerror(-r));
}

// A refused call changes nothing, takes no scenario entry and is journaled, marked, without its
// arguments (which are never read).
int Service::Refuse(sd_bus_message* m, const Call& call, std::optional<uid_t> caller) {
  WriteRefusal(call, caller ? std::to_string(*caller) : "null");
  if (state().threeAdmin) {
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED,
                                      "Only root and the members of %s may call %s.",
                                      kAdministratorsGroup, call.member.c_str());
  }
  return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED,
                                    "Only root may call %s while three-admin mode is off.",
                                    call.member.c_str());
}

int Service::OnDelayedReply(sd_event_source* source, uint64_t, void* userdata) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  pending->service->Answer(*pending);
  return 0;
}

std::string JournalHead(const Call& call) {
  return "{\"path\":" + JsonText(call.path) + ",\"interface\":" + JsonText(call.interface) +
         ",\"member\":" + JsonText(call.member) + ",\"signature\":" + JsonText(call.signature);
}

// The journal is complete when a reply is out: every piece of a line is written, on an O_APPEND
// descriptor, before the call is answered.
void Service::Append(std::string_view text) {
  if (write(journalFd_, text.data(), text.size()) != ssize_t(text.size())) {
    std::perror("quellon-sim: journal");
  }
}

// The arguments are read from the message in pieces: a large argument costs its text's size in
// the file, not in memory. The message is rewound for whoever reads it next.
void Service::WriteJournal(sd_bus_message* m, const Call& call) {
  if (journalFd_ < 0) return;
  Append(JournalHead(call) + ",\"args\":");
  StreamJson(m, [this](std::string_view piece) { Append(piece); });
  Append("}\n");
  sd_bus_message_rewind(m, 1);
}

void Service::WriteRefusal(const Call& call, const std::string& uid) {
  if (journalFd_ < 0) return;
  Append(JournalHead(call) + ",\"refused\":true,\"uid\":" + uid + "}\n");
}

Entry Service::NextEntry(const std::string& member) {
  auto it = scenario_.methods.find(member);
  if (it == scenario_.methods.end() || it->second.empty()) return Entry{};
  Entry entry = std::move(it->second.front());
  it->second.pop_front();
  return entry;
}

void Service::Answer(Pending& pending) {
  sd_bus_message* m = pending.message;
  const Entry& entry = pending.entry;
  switch (entry.kind) {
    case Entry::Kind::Exit:
      _exit(0);  // vanish mid-call, without a reply
    case Entry::Kind::Missing:
      sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                                 "Unknown method %s or interface %s.", pending.call.member.c_str(),
                                 pending.call.interface.c_str());
      break;
    case Entry::Kind::Error: {
      sd_bus_error error =
          SD_BUS_ERROR_MAKE_CONST(entry.errorName.c_str(), entry.errorMessage.c_str());
      sd_bus_reply_method_error(m, &error);
      break;
    }
    case Entry::Kind::Values:
      SendValues(m, entry.signature, entry.values, "scenario");
      break;
    case Entry::Kind::Default:
      AnswerFromModel(pending);
      break;
  }
  for (const SignalSpec& signal : entry.signals) ScheduleSignal(signal);
}

int Service::AnswerFromModel(Pending& pending) {
  Call& call = pending.call;
  const DeclaredMethod* declared = contract_.Find(call.path, call.member);
  if (!declared || (!call.interface.empty() && call.interface != declared->object.interface)) {
    return sd_bus_reply_method_errorf(pending.message, SD_BUS_ERROR_UNKNOWN_METHOD,
                                      "Unknown method %s or interface %s.", call.member.c_str(),
                                      call.interface.c_str());
  }
  if (call.signature != declared->inSignature) {
    return sd_bus_reply_method_errorf(pending.message, SD_BUS_ERROR_INVALID_ARGS,
                                      "Method %s takes arguments of signature \"%s\", not \"%s\".",
                                      call.member.c_str(), declared->inSignature.c_str(),
                                      call.signature.c_str());
  }
  if (int r = ReadValues(pending.message, call.args); r < 0) {
    return ArgumentsUnreadable(pending.message, r);
  }
  Reply reply = declared->method(call);
  if (!reply.errorName.empty()) {
    sd_bus_error error =
        SD_BUS_ERROR_MAKE_CONST(reply.errorName.c_str(), reply.errorMessage.c_str());
    return sd_bus_reply_method_error(pending.message, &error);
  }
  if (reply.signature != declared->outSignature) {
    std::fprintf(stderr, "quellon-sim: model reply of %s is \"%s\", declared \"%s\"\n",
                 call.member.c_str(), reply.signature.c_str(), declared->outSignature.c_str());
    return sd_bus_reply_method_errorf(pending.message, SD_BUS_ERROR_FAILED,
                                      "model reply of %s does not match its declaration",
                                      call.member.c_str());
  }
  return SendValues(pending.message, reply.signature, reply.values, "model");
}

int Service::SendValues(sd_bus_message* call, const std::string& signature, const Vs& values,
                        const char* origin) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owner(reply,
                                                                         sd_bus_message_unref);
  if (std::string e = AppendValues(reply, signature, values); !e.empty()) {
    std::fprintf(stderr, "quellon-sim: %s reply of %s: %s\n", origin,
                 sd_bus_message_get_member(call), e.c_str());
    return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "%s reply does not fit: %s",
                                      origin, e.c_str());
  }
  return sd_bus_send(nullptr, reply, nullptr);
}

void Service::ScheduleSignal(SignalSpec signal) {
  auto pending = std::make_unique<PendingSignal>(PendingSignal{this, std::move(signal)});
  uint64_t usec = uint64_t(pending->signal.delayMs < 0 ? 0 : pending->signal.delayMs) * 1000;
  // Accuracy 1 us: sd-event would otherwise fire up to 250 ms late, and a signal meant to follow
  // the reply at once would not.
  int r = sd_event_add_time_relative(event_, nullptr, CLOCK_MONOTONIC, usec, 1, OnSignalTimer,
                                     pending.get());
  if (r < 0) {
    Fail("cannot schedule a signal", r);
    return;
  }
  pending.release();
}

int Service::OnSignalTimer(sd_event_source* source, uint64_t, void* userdata) {
  std::unique_ptr<PendingSignal> pending(static_cast<PendingSignal*>(userdata));
  sd_event_source_set_enabled(source, SD_EVENT_OFF);
  pending->service->Emit(pending->signal);
  return 0;
}

void Service::Emit(const SignalSpec& signal) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(bus_, &m, signal.path.c_str(), signal.interface.c_str(),
                                    signal.member.c_str());
  if (r < 0) {
    Fail("cannot create a signal", r);
    return;
  }
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owner(m, sd_bus_message_unref);
  if (std::string e = AppendValues(m, signal.signature, signal.values); !e.empty()) {
    std::fprintf(stderr, "quellon-sim: signal %s: %s\n", signal.member.c_str(), e.c_str());
    return;
  }
  if ((r = sd_bus_send(bus_, m, nullptr)) < 0) Fail("cannot send a signal", r);
}

int Service::OnTerminate(sd_event_source* source, const struct signalfd_siginfo*, void*) {
  return sd_event_exit(sd_event_source_get_event(source), 0);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (arg == "--print-interfaces" && k + 1 < argc && argc == 3) {
      options.interfacesDir = argv[++k];
    } else if ((arg == "--scenario" || arg == "--journal") && k + 1 < argc) {
      (arg == "--scenario" ? options.scenario : options.journal) = argv[++k];
    } else {
      return false;
    }
  }
  return true;
}

// Writes DIR/<interface>.xml for every interface of the default model.
int PrintInterfaces(const std::string& dir) {
  Scenario none;
  none.model.SetObject();
  Service service(none, -1);
  RegisterAreas(service);
  for (const Object& object : service.contract().Objects()) {
    const std::string file = dir + "/" + object.interface + ".xml";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << service.contract().InterfaceXml(object);
    if (!out.flush()) {
      std::fprintf(stderr, "quellon-sim: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace sim

int main(int argc, char** argv) {
  sim::Options options;
  if (!sim::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: quellon-sim [--scenario FILE] [--journal FILE]\n"
                 "       quellon-sim --print-interfaces DIR\n");
    return 2;
  }
  if (!options.interfacesDir.empty()) return sim::PrintInterfaces(options.interfacesDir);
  sim::Scenario scenario;
  scenario.model.SetObject();
  if (!options.scenario.empty()) {
    if (std::string e = sim::LoadScenario(options.scenario, scenario); !e.empty()) {
      std::fprintf(stderr, "quellon-sim: %s\n", e.c_str());
      return 2;
    }
  }
  int journal = -1;
  if (!options.journal.empty()) {
    journal = open(options.journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (journal < 0) {
      std::perror(("quellon-sim: " + options.journal).c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signo : sim::WatchedSignals()) sigaddset(&mask, signo);
  sigprocmask(SIG_BLOCK, &mask, nullptr);

  int status;
  {
    sim::Service service(scenario, journal);
    if ((status = service.Start()) == 0) {
      int r = service.Run();
      status = r < 0 ? sim::Fail("event loop", r) : r;
    }
  }
  if (journal >= 0) close(journal);
  return status;
}
