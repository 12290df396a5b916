#include "pkg/bus/bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/bus/ahead.h"
#include "pkg/bus/decode.h"

namespace quellon::bus {

namespace {

std::string SystemErrorText(int negativeErrno) {
  return std::strerror(-negativeErrno);
}

std::string CallErrorText(const sd_bus_error& error, int r) {
  if (error.message && *error.message) return error.message;
  if (error.name && *error.name) return error.name;
  return SystemErrorText(r);
}

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct ErrorFree {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ErrorFree() { sd_bus_error_free(&error); }
};

int ReadValues(sd_bus_message* m, Values& out);

int ReadBasic(sd_bus_message* m, char type, Value& v) {
  union {
    uint8_t y;
    int b;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    const char* s;
    int h;
  } raw{};
  int r = sd_bus_message_read_basic(m, type, &raw);
  if (r < 0) return r;
  v.type = type;
  auto setSigned = [&v](int64_t x) {
    v.integer = x;
    v.unsigned_ = static_cast<uint64_t>(x);
  };
  auto setUnsigned = [&v](uint64_t x) {
    v.integer = static_cast<int64_t>(x);
    v.unsigned_ = x;
  };
  switch (type) {
    case 'b':
      v.boolean = raw.b != 0;
      break;
    case 'y':
      setUnsigned(raw.y);
      break;
    case 'n':
      setSigned(raw.n);
      break;
    case 'q':
      setUnsigned(raw.q);
      break;
    case 'i':
      setSigned(raw.i);
      break;
    case 'u':
      setUnsigned(raw.u);
      break;
    case 'x':
      setSigned(raw.x);
      break;
    case 't':
      setUnsigned(raw.t);
      break;
    case 'h':
      setSigned(raw.h);
      break;
    case 'd':
      v.real = raw.d;
      break;
    case 's':
    case 'o':
    case 'g':
      v.text = raw.s ? raw.s : "";
      break;
    default:
      return -EINVAL;
  }
  return 1;
}

// Reads one value of the given type; containers recursively, variants unwrapped.
int ReadValue(sd_bus_message* m, char type, const char* contents, Value& v) {
  if (type != 'a' && type != 'r' && type != 'e' && type != 'v') return ReadBasic(m, type, v);
  int r = sd_bus_message_enter_container(m, type, contents);
  if (r < 0) return r;
  if (type == 'v') {
    Values inner;
    r = ReadValues(m, inner);
    if (r < 0) return r;
    if (inner.size() != 1) return -EBADMSG;
    v = std::move(inner.front());
    v.inVariant = true;
  } else {
    v.type = type;
    r = ReadValues(m, v.items);
    if (r < 0) return r;
  }
  return sd_bus_message_exit_container(m);
}

// Reads every value up to the end of the current container (or of the message).
int ReadValues(sd_bus_message* m, Values& out) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    Value v;
    r = ReadValue(m, type, contents, v);
    if (r < 0) return r;
    out.push_back(std::move(v));
  }
}

int AppendArg(sd_bus_message* m, const Arg& arg) {
  struct Appender {
    sd_bus_message* m;
    int operator()(bool b) const {
      int v = b;
      return sd_bus_message_append_basic(m, 'b', &v);
    }
    int operator()(int32_t i) const { return sd_bus_message_append_basic(m, 'i', &i); }
    int operator()(uint32_t u) const { return sd_bus_message_append_basic(m, 'u', &u); }
    int operator()(std::string_view s) const {
      std::string text(s);
      return sd_bus_message_append_basic(m, 's', text.c_str());
    }
  };
  return std::visit(Appender{m}, arg);
}

std::string Describe(char type) {
  switch (type) {
    case 'b':
      return "BOOLEAN";
    case 's':
      return "STRING";
    case 'o':
      return "OBJECT_PATH";
    case 'g':
      return "SIGNATURE";
    case 'd':
      return "DOUBLE";
    case 'a':
      return "ARRAY";
    case 'r':
      return "STRUCT";
    case 'e':
      return "DICT_ENTRY";
    case 'y':
      return "BYTE";
    case 'n':
      return "INT16";
    case 'q':
      return "UINT16";
    case 'i':
      return "INT32";
    case 'u':
      return "UINT32";
    case 'x':
      return "INT64";
    case 't':
      return "UINT64";
    case 'h':
      return "UNIX_FD";
    case 'v':
      return "VARIANT";
  }
  return "unknown type";
}

bool IsIntegerType(char type) {
  switch (type) {
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
      return true;
  }
  return false;
}

std::string CountMismatch(size_t count, size_t expected) {
  return "reply carries " + std::to_string(count) + " value(s), expected " +
         std::to_string(expected);
}

std::string TypeMismatch(char type, const char* wanted) {
  return std::string("reply value of type ") + Describe(type) + " does not store as " + wanted;
}

bool Fits(char type, char code) {
  return code == 'I' ? IsIntegerType(type) : type == code;
}

const char* NameOf(char code) {
  switch (code) {
    case 'I':
      return "an integer";
    case 'b':
      return "BOOLEAN";
    case 's':
      return "STRING";
    case 'a':
      return "ARRAY";
  }
  return "unknown type";
}

// The top-level types of stored values, one code per value ('v' for a value that came in a
// variant), against the codes of what is stored ('a' for a list): why they do not store, or
// nothing.
std::optional<std::string> Mismatch(std::string_view wanted, std::string_view types) {
  if (types.size() != wanted.size()) return CountMismatch(types.size(), wanted.size());
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (!Fits(types[k], wanted[k])) return TypeMismatch(types[k], NameOf(wanted[k]));
  }
  return std::nullopt;
}

std::string TypesOf(const Values& reply) {
  std::string types;
  for (const Value& v : reply) types += v.inVariant ? 'v' : v.type;
  return types;
}

// The complete types of a signature, in order: "a(ii)sv" gives "a(ii)", "s", "v".
std::vector<std::string_view> CompleteTypes(std::string_view signature) {
  std::vector<std::string_view> types;
  for (size_t at = 0; at < signature.size();) {
    const size_t start = at;
    while (at < signature.size() && signature[at] == 'a') ++at;
    int depth = 0;
    do {
      if (at >= signature.size()) break;
      const char c = signature[at++];
      if (c == '(' || c == '{') ++depth;
      if (c == ')' || c == '}') --depth;
    } while (depth > 0);
    types.push_back(signature.substr(start, at - start));
  }
  return types;
}

// The type code that names a complete type in a message: '(' as 'r', '{' as 'e'.
char CodeOf(std::string_view type) {
  return type.front() == '(' ? 'r' : type.front() == '{' ? 'e' : type.front();
}

// One complete type of the reply against the declared one.
std::optional<std::string> CompleteTypeMismatch(std::string_view declared, std::string_view got) {
  if (declared.front() != 'a') {
    if (got.size() == 1 && Fits(got[0], declared[0])) return std::nullopt;
    return TypeMismatch(CodeOf(got), NameOf(declared[0]));
  }
  if (got.front() != 'a') return TypeMismatch(CodeOf(got), NameOf('a'));
  if (got == declared) return std::nullopt;
  return "reply list of signature \"" + std::string(got) + "\" does not store as \"" +
         std::string(declared) + "\"";
}

template <class T>
Result<T> StoreChecked(const Values& reply, std::string_view codes, T (*take)(const Values&)) {
  if (std::optional<std::string> why = Mismatch(codes, TypesOf(reply)))
    return Result<T>::Fail(std::move(*why));
  return take(reply);
}

}  // namespace

std::string ShapeMismatch(Shape shape, std::string_view signature) {
  const std::vector<std::string_view> declared = CompleteTypes(shape.signature);
  const std::vector<std::string_view> got = CompleteTypes(signature);
  if (got.size() != declared.size()) return CountMismatch(got.size(), declared.size());
  for (size_t k = 0; k < declared.size(); ++k) {
    if (std::optional<std::string> why = CompleteTypeMismatch(declared[k], got[k])) return *why;
  }
  return "";
}

bool Value::IsInteger() const {
  return IsIntegerType(type);
}

std::string Text(const Value& v) {
  switch (v.type) {
    case 'b':
      return v.boolean ? "true" : "false";
    case 'y':
    case 'q':
    case 'u':
    case 't':
      return std::to_string(v.unsigned_);
    case 'n':
    case 'i':
    case 'x':
    case 'h':
      return std::to_string(v.integer);
    case 'd': {
      char buffer[64];
      snprintf(buffer, sizeof buffer, "%g", v.real);
      return buffer;
    }
    case 'a':
    case 'r':
    case 'e':
      return Text(v.items);
  }
  return v.text;
}

std::string Text(const Values& values) {
  std::string out = "[";
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) out += ' ';
    out += Text(values[k]);
  }
  out += ']';
  return out;
}

void AppendText(std::string& out, const Records& records) {
  // Measured first, so that a text as large as the reply is made without growing in steps.
  size_t length = 2;
  for (const Record& record : records) length += Text(record).size() + 1;
  out.reserve(out.size() + length);
  out += '[';
  bool first = true;
  for (const Record& record : records) {
    if (!first) out += ' ';
    first = false;
    out += Text(record);
  }
  out += ']';
}

std::string Text(const Records& records) {
  std::string out;
  AppendText(out, records);
  return out;
}

Result<Nothing> StoreNone(const Values& reply) {
  return StoreChecked<Nothing>(reply, "", [](const Values&) { return Nothing{}; });
}

Result<bool> StoreBool(const Values& reply) {
  return StoreChecked<bool>(reply, "b", [](const Values& r) { return r[0].boolean; });
}

Result<int64_t> StoreInt(const Values& reply) {
  return StoreChecked<int64_t>(reply, "I", [](const Values& r) { return r[0].integer; });
}

Result<std::string> StoreString(const Values& reply) {
  return StoreChecked<std::string>(reply, "s", [](const Values& r) { return r[0].text; });
}

Result<Records> StoreRecords(ListReply reply) {
  if (!reply.rest.empty()) return Result<Records>::Fail(CountMismatch(reply.rest.size() + 1, 1));
  return std::move(reply.records);
}

Result<StatusRecords> StoreRecordsStatus(ListReply reply) {
  if (std::optional<std::string> why = Mismatch("I", TypesOf(reply.rest))) {
    if (reply.rest.size() != 1) why = CountMismatch(reply.rest.size() + 1, 2);
    return Result<StatusRecords>::Fail(std::move(*why));
  }
  return StatusRecords{std::move(reply.records), reply.rest[0].integer};
}

void Records::Unref::operator()(sd_bus_message* message) const {
  sd_bus_message_unref(message);
}

Records::Records(sd_bus_message* message, std::string members, size_t count)
    : message_(sd_bus_message_ref(message), Unref()), members_(std::move(members)), count_(count) {}

Records::Iterator Records::begin() const {
  if (!message_ || count_ == 0) return end();
  return Iterator(message_.get(), members_);
}

namespace {
// Opens the list at the start of the message's body.
int EnterList(sd_bus_message* message, const std::string& members) {
  int r = sd_bus_message_rewind(message, 1);
  if (r < 0) return r;
  return sd_bus_message_enter_container(message, 'a', ("(" + members + ")").c_str());
}

// The next record of the open list into `record`: 1, or 0 at the end of the list.
int ReadRecord(sd_bus_message* message, const char* members, Record& record) {
  record.clear();
  int r = sd_bus_message_enter_container(message, 'r', members);
  if (r <= 0) return r;
  r = ReadValues(message, record);
  if (r < 0) return r;
  r = sd_bus_message_exit_container(message);
  return r < 0 ? r : 1;
}
}  // namespace

Records::Iterator::Iterator(sd_bus_message* message, const std::string& members)
    : message_(message), members_(members) {
  if (EnterList(message_, members) <= 0)
    message_ = nullptr;
  else
    Next();
}

void Records::Iterator::Next() {
  if (message_ && ReadRecord(message_, members_.c_str(), record_) <= 0) message_ = nullptr;
}

Result<ListReply> DecodeList(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(message, &type, &contents);
  if (r < 0) return Result<ListReply>::Fail(SystemErrorText(r));
  if (r == 0 || type != 'a' || !contents || contents[0] != '(')
    return Result<ListReply>::Fail(SystemErrorText(-EBADMSG));
  const std::string list = contents;
  const std::string members = list.substr(1, list.size() - 2);
  // Every record is read once here, so that a list that does not decode fails before any of it
  // is used; none is kept.
  r = EnterList(message, members);
  size_t count = 0;
  Record record;
  while (r > 0 && (r = ReadRecord(message, members.c_str(), record)) > 0) ++count;
  if (r >= 0) r = sd_bus_message_exit_container(message);
  ListReply reply;
  if (r >= 0) r = ReadValues(message, reply.rest);
  if (r < 0) return Result<ListReply>::Fail(SystemErrorText(r));
  reply.records = Records(message, members, count);
  return reply;
}

void Connection::Closer::operator()(sd_bus* bus) const {
  sd_bus_close_unref(bus);
}

Result<Connection> Connection::Open() {
  if (sd_bus* opened = ahead::Take()) return Connection(opened);
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return Result<Connection>::Fail(SystemErrorText(r));
  return Connection(bus);
}

template <class T>
Result<T> Connection::Receive(Object object, const char* member, Shape shape, Args args,
                              Result<T> (*decode)(sd_bus_message*)) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_.get(), &raw, kServiceName, object.path,
                                         object.interface, member);
  if (r < 0) return Result<T>::Fail(SystemErrorText(r));
  Message call(raw);
  for (const Arg& arg : args) {
    r = AppendArg(call.get(), arg);
    if (r < 0) return Result<T>::Fail(SystemErrorText(r));
  }
  ErrorFree error;
  sd_bus_message* rawReply = nullptr;
  r = ahead::Call(bus_.get(), call.get(), &error.error, &rawReply);
  if (r < 0) return Result<T>::Fail(CallErrorText(error.error, r));
  Message reply(rawReply);
  const char* signature = sd_bus_message_get_signature(reply.get(), 1);
  std::string why = ShapeMismatch(shape, signature ? signature : "");
  if (!why.empty()) return Result<T>::Fail(std::move(why));
  return decode(reply.get());
}

Result<Values> Connection::Call(Object object, const char* member, Shape shape, Args args) {
  return Receive(object, member, shape, args, Decode);
}

Result<ListReply> Connection::CallList(Object object, const char* member, Shape shape, Args args) {
  return Receive(object, member, shape, args, DecodeList);
}

Result<Values> Decode(sd_bus_message* message) {
  Values values;
  int r = ReadValues(message, values);
  if (r < 0) return Result<Values>::Fail(SystemErrorText(r));
  return values;
}

}  // namespace quellon::bus
