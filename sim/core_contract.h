// The service's contract as one table: every object, method and signal the model declares,
// with argument names and signatures. Dispatch looks methods up here, and the introspection
// data and the interface files are written from it.
#pragma once

#include <string>
#include <vector>

#include "sim/model.h"

namespace sim {

inline constexpr const char* kTreeRoot = "/org/tovrik/Quellon";
inline constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
inline constexpr const char* kPeer = "org.freedesktop.DBus.Peer";

struct Arg {
  std::string type;
  std::string name;
};

struct DeclaredMethod {
  Object object;
  std::string member;
  std::vector<Arg> in, out;
  std::string inSignature, outSignature;
  std::string doc;
  sim::Method method;
};

struct DeclaredSignal {
  Object object;
  std::string member;
  std::vector<Arg> args;
  std::string signature;
  std::string doc;
};

class Contract {
 public:
  // Each returns "" on success, else what is wrong with the declaration.
  std::string AddMethod(Object object, const MethodInfo& info, sim::Method method);
  std::string AddSignal(Object object, const SignalInfo& info);

  // The method `member` of the object at `path`; nullptr when there is none.
  const DeclaredMethod* Find(const std::string& path, const std::string& member) const;
  // The signal `member` of the object at `path`; nullptr when there is none.
  const DeclaredSignal* FindSignal(const std::string& path, const std::string& member) const;
  // The objects in the order of their first declaration.
  const std::vector<Object>& Objects() const { return objects_; }

  // Whether the service has a node at `path`: an object or a path above objects.
  bool HasNode(const std::string& path) const;
  // Whether the node at `path` has `interface`: every node has the standard interfaces (Peer,
  // Introspectable, Properties), an object also its own.
  bool HasInterface(const std::string& path, const std::string& interface) const;

  // The introspection data of the node at `path`: its interfaces and its children. "" when
  // the service has no such node.
  std::string IntrospectionXml(const std::string& path) const;
  // The interface file of `object`'s interface; its root node is named by the object path.
  std::string InterfaceXml(const Object& object) const;

 private:
  std::string InterfaceElement(const Object& object) const;
  std::vector<std::string> ChildrenOf(const std::string& path) const;
  const Object* ObjectAt(const std::string& path) const;
  std::string NoteObject(Object object);

  std::vector<Object> objects_;
  std::vector<DeclaredMethod> methods_;
  std::vector<DeclaredSignal> signals_;
};

// "TYPE name, TYPE name" as arguments; "" on success, else what is wrong with the text.
std::string ParseArgs(const std::string& text, std::vector<Arg>& args);

}  // namespace sim
