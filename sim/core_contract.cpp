#include "sim/core_contract.h"

#include <algorithm>
#include <cctype>

#include "sim/core_codec.h"

namespace sim {
namespace {

constexpr const char* kDoctype =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The interfaces every node of the service answers: the bus library answers Peer itself. The
// service has no properties; Properties answers that there are none.
constexpr const char* kStandardInterfaces =
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg type=\"s\" name=\"machine_uuid\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg type=\"s\" name=\"xml_data\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg type=\"s\" name=\"interface_name\" direction=\"in\"/>\n"
    "      <arg type=\"s\" name=\"property_name\" direction=\"in\"/>\n"
    "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg type=\"s\" name=\"interface_name\" direction=\"in\"/>\n"
    "      <arg type=\"a{sv}\" name=\"props\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg type=\"s\" name=\"interface_name\" direction=\"in\"/>\n"
    "      <arg type=\"s\" name=\"property_name\" direction=\"in\"/>\n"
    "      <arg type=\"v\" name=\"value\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg type=\"s\" name=\"interface_name\"/>\n"
    "      <arg type=\"a{sv}\" name=\"changed_properties\"/>\n"
    "      <arg type=\"as\" name=\"invalidated_properties\"/>\n"
    "    </signal>\n"
    "  </interface>\n";

bool IsName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string SignatureOf(const std::vector<Arg>& args) {
  std::string signature;
  for (const Arg& arg : args) signature += arg.type;
  return signature;
}

// An XML comment may hold anything but "--"; one line of doc text becomes one comment.
std::string CheckDoc(const char* doc) {
  if (doc == nullptr || *doc == '\0') return "has no doc text";
  if (std::string(doc).find("--") != std::string::npos) return "has \"--\" in its doc text";
  return "";
}

// A doc comment: one line when it is short, else its words wrapped within 100 columns.
std::string Comment(const std::string& indent, const std::string& text) {
  constexpr size_t kWidth = 100;
  if (indent.size() + text.size() + 9 <= kWidth) return indent + "<!-- " + text + " -->\n";
  std::string xml = indent + "<!--\n";
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && indent.size() + 2 + line.size() + 1 + word.size() > kWidth) {
      xml += indent + "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) xml += indent + "  " + line + "\n";
  return xml + indent + "-->\n";
}

std::string ArgElements(const std::vector<Arg>& args, const char* direction) {
  std::string xml;
  for (const Arg& arg : args) {
    xml += "      <arg type=\"" + arg.type + "\" name=\"" + arg.name + "\"";
    if (direction) xml += std::string(" direction=\"") + direction + "\"";
    xml += "/>\n";
  }
  return xml;
}

std::string MemberElement(const char* kind, const std::string& member, const std::string& args) {
  if (args.empty()) return std::string("    <") + kind + " name=\"" + member + "\"/>\n";
  return std::string("    <") + kind + " name=\"" + member + "\">\n" + args + "    </" + kind +
         ">\n";
}

}  // namespace

std::string ParseArgs(const std::string& text, std::vector<Arg>& args) {
  args.clear();
  if (Trim(text).empty()) return "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = Trim(text.substr(start, end - start));
    const size_t blank = pair.find(' ');
    if (blank == std::string::npos) return "argument \"" + pair + "\" is not \"TYPE name\"";
    Arg arg{pair.substr(0, blank), Trim(pair.substr(blank + 1))};
    if (CompleteTypeLength(arg.type) != arg.type.size() || arg.type.empty()) {
      return "argument type \"" + arg.type + "\" is not one complete type";
    }
    if (!IsName(arg.name)) return "argument name \"" + arg.name + "\" is not a plain name";
    args.push_back(std::move(arg));
    start = end + 1;
  }
  return "";
}

std::string Contract::NoteObject(Object object) {
  const std::string path = object.path;
  if (path.rfind(std::string(kTreeRoot) + "/", 0) != 0) {
    return "object " + path + " is outside " + kTreeRoot;
  }
  if (std::string e = CheckDoc(object.doc); !e.empty()) return "interface " + path + " " + e;
  for (const Object& known : objects_) {
    if (known.path != path) continue;
    if (std::string(known.interface) != object.interface) {
      return "object " + path + " is declared with two interfaces";
    }
    return "";
  }
  objects_.push_back(object);
  return "";
}

std::string Contract::AddMethod(Object object, const MethodInfo& info, sim::Method method) {
  const std::string where = std::string(object.path) + " " + (info.member ? info.member : "");
  if (std::string e = NoteObject(object); !e.empty()) return e;
  if (!info.member || !IsName(info.member)) return where + ": not a method name";
  if (Find(object.path, info.member)) return where + " is declared twice";
  if (std::string e = CheckDoc(info.doc); !e.empty()) return where + " " + e;
  DeclaredMethod declared{object, info.member, {}, {}, {}, {}, info.doc, std::move(method)};
  if (std::string e = ParseArgs(info.in ? info.in : "", declared.in); !e.empty()) {
    return where + ": " + e;
  }
  if (std::string e = ParseArgs(info.out ? info.out : "", declared.out); !e.empty()) {
    return where + ": " + e;
  }
  declared.inSignature = SignatureOf(declared.in);
  declared.outSignature = SignatureOf(declared.out);
  methods_.push_back(std::move(declared));
  return "";
}

std::string Contract::AddSignal(Object object, const SignalInfo& info) {
  const std::string where = std::string(object.path) + " " + (info.member ? info.member : "");
  if (std::string e = NoteObject(object); !e.empty()) return e;
  if (!info.member || !IsName(info.member)) return where + ": not a signal name";
  if (std::string e = CheckDoc(info.doc); !e.empty()) return where + " " + e;
  DeclaredSignal declared{object, info.member, {}, {}, info.doc};
  if (std::string e = ParseArgs(info.args ? info.args : "", declared.args); !e.empty()) {
    return where + ": " + e;
  }
  declared.signature = SignatureOf(declared.args);
  signals_.push_back(std::move(declared));
  return "";
}

const DeclaredMethod* Contract::Find(const std::string& path, const std::string& member) const {
  for (const DeclaredMethod& m : methods_) {
    if (m.object.path == path && m.member == member) return &m;
  }
  return nullptr;
}

const DeclaredSignal* Contract::FindSignal(const std::string& path,
                                           const std::string& member) const {
  for (const DeclaredSignal& s : signals_) {
    if (s.object.path == path && s.member == member) return &s;
  }
  return nullptr;
}

std::string Contract::InterfaceElement(const Object& object) const {
  std::string xml = "  <interface name=\"" + std::string(object.interface) + "\">\n";
  for (const DeclaredMethod& m : methods_) {
    if (m.object.path != std::string(object.path)) continue;
    xml += Comment("    ", m.member + ": " + m.doc);
    xml += MemberElement("method", m.member, ArgElements(m.in, "in") + ArgElements(m.out, "out"));
  }
  for (const DeclaredSignal& s : signals_) {
    if (s.object.path != std::string(object.path)) continue;
    xml += Comment("    ", s.member + ": " + s.doc);
    xml += MemberElement("signal", s.member, ArgElements(s.args, nullptr));
  }
  return xml + "  </interface>\n";
}

// The next path element of every object below `path`, each once, sorted.
std::vector<std::string> Contract::ChildrenOf(const std::string& path) const {
  const std::string prefix = path == "/" ? "/" : path + "/";
  std::vector<std::string> children;
  for (const Object& object : objects_) {
    const std::string objectPath = object.path;
    if (objectPath.rfind(prefix, 0) != 0) continue;
    const std::string rest = objectPath.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('/'));
    if (std::find(children.begin(), children.end(), child) == children.end()) {
      children.push_back(child);
    }
  }
  std::sort(children.begin(), children.end());
  return children;
}

const Object* Contract::ObjectAt(const std::string& path) const {
  for (const Object& object : objects_) {
    if (object.path == path) return &object;
  }
  return nullptr;
}

bool Contract::HasNode(const std::string& path) const {
  return ObjectAt(path) != nullptr || !ChildrenOf(path).empty();
}

bool Contract::HasInterface(const std::string& path, const std::string& interface) const {
  if (!HasNode(path)) return false;
  if (interface == kPeer || interface == kIntrospectable || interface == kProperties) return true;
  const Object* object = ObjectAt(path);
  return object != nullptr && object->interface == interface;
}

std::string Contract::IntrospectionXml(const std::string& path) const {
  if (!HasNode(path)) return "";
  const Object* object = ObjectAt(path);
  std::string xml = std::string(kDoctype) + "<node>\n" + kStandardInterfaces;
  if (object != nullptr) xml += InterfaceElement(*object);
  for (const std::string& child : ChildrenOf(path)) {
    xml += "  <node name=\"" + child + "\"/>\n";
  }
  return xml + "</node>\n";
}

std::string Contract::InterfaceXml(const Object& object) const {
  return std::string(kDoctype) + "<node name=\"" + object.path + "\">\n" +
         Comment("  ", std::string(object.interface) + ": " + object.doc) +
         Comment("  ", std::string("Served by ") + kServiceName + " at " + object.path + ".") +
         InterfaceElement(object) + "</node>\n";
}

}  // namespace sim
