#include "sim/core_codec.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace sim {
namespace {

constexpr std::string_view kBasicTypes = "ybnqiuxtdsogh";

bool IsBasic(char c) {
  return kBasicTypes.find(c) != std::string_view::npos;
}

// Splits a sequence of complete types; empty optional when the sequence is malformed.
std::optional<std::vector<std::string_view>> SplitTypes(std::string_view signature) {
  std::vector<std::string_view> types;
  while (!signature.empty()) {
    size_t n = CompleteTypeLength(signature);
    if (n == 0) return std::nullopt;
    types.push_back(signature.substr(0, n));
    signature.remove_prefix(n);
  }
  return types;
}

// Receives the typed values of one encoding pass: a D-Bus message, or nothing at all when
// only checking that values fit.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual int Basic(char type, const void* value) = 0;
  virtual int Open(char type, const std::string& contents) = 0;
  virtual int Close() = 0;
};

class NullSink : public Sink {
 public:
  int Basic(char, const void*) override { return 0; }
  int Open(char, const std::string&) override { return 0; }
  int Close() override { return 0; }
};

class MessageSink : public Sink {
 public:
  explicit MessageSink(sd_bus_message* m) : m_(m) {}
  int Basic(char type, const void* value) override {
    return sd_bus_message_append_basic(m_, type, value);
  }
  int Open(char type, const std::string& contents) override {
    return sd_bus_message_open_container(m_, type, contents.c_str());
  }
  int Close() override { return sd_bus_message_close_container(m_); }

 private:
  sd_bus_message* m_;
};

std::optional<__int128> IntegerOf(const V& v) {
  if (auto* i = std::get_if<int64_t>(&v.v)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v.v)) return *u;
  return std::nullopt;
}

std::string Describe(const V& v) {
  if (std::holds_alternative<Vs>(v.v)) return "list " + ToJson(v.Items());
  std::string list = ToJson(Vs{v});
  return list.substr(1, list.size() - 2);
}

std::string Mismatch(std::string_view type, const V& v) {
  return "value " + Describe(v) + " does not fit type \"" + std::string(type) + "\"";
}

template <typename T>
std::string PutInteger(Sink& sink, char type, const V& v, __int128 lo, __int128 hi) {
  auto n = IntegerOf(v);
  if (!n || *n < lo || *n > hi) return Mismatch(std::string_view(&type, 1), v);
  T value = static_cast<T>(*n);
  return sink.Basic(type, &value) < 0 ? "cannot append a value" : "";
}

std::string Encode(Sink& sink, std::string_view type, const V& v);

std::string PutBasic(Sink& sink, char type, const V& v) {
  switch (type) {
    case 'y':
      return PutInteger<uint8_t>(sink, type, v, 0, UINT8_MAX);
    case 'n':
      return PutInteger<int16_t>(sink, type, v, INT16_MIN, INT16_MAX);
    case 'q':
      return PutInteger<uint16_t>(sink, type, v, 0, UINT16_MAX);
    case 'i':
      return PutInteger<int32_t>(sink, type, v, INT32_MIN, INT32_MAX);
    case 'u':
      return PutInteger<uint32_t>(sink, type, v, 0, UINT32_MAX);
    case 'x':
      return PutInteger<int64_t>(sink, type, v, INT64_MIN, INT64_MAX);
    case 't':
      return PutInteger<uint64_t>(sink, type, v, 0, UINT64_MAX);
    case 'b': {
      auto* b = std::get_if<bool>(&v.v);
      if (!b) return Mismatch("b", v);
      int value = *b;
      return sink.Basic(type, &value) < 0 ? "cannot append a value" : "";
    }
    case 'd': {
      double value;
      if (auto* d = std::get_if<double>(&v.v)) {
        value = *d;
      } else if (auto n = IntegerOf(v)) {
        value = static_cast<double>(*n);
      } else {
        return Mismatch("d", v);
      }
      return sink.Basic(type, &value) < 0 ? "cannot append a value" : "";
    }
    case 's':
    case 'o':
    case 'g': {
      auto* s = std::get_if<std::string>(&v.v);
      if (!s) return Mismatch(std::string_view(&type, 1), v);
      if (type == 'o' && !sd_bus_object_path_is_valid(s->c_str())) return Mismatch("o", v);
      if (type == 'g' && !CheckSignature(*s).empty()) return Mismatch("g", v);
      if (s->find('\0') != std::string::npos) return Mismatch(std::string_view(&type, 1), v);
      return sink.Basic(type, s->c_str()) < 0 ? "value " + Describe(v) + " is not valid UTF-8" : "";
    }
    default:
      return "type \"" + std::string(1, type) + "\" is not supported";
  }
}

// A variant written as [signature, value], or a bare scalar whose type follows from the value.
std::string PutVariant(Sink& sink, const V& v) {
  std::string inner;
  const V* content = &v;
  if (auto* items = std::get_if<Vs>(&v.v)) {
    if (items->size() != 2 || !std::holds_alternative<std::string>((*items)[0].v) ||
        CompleteTypeLength((*items)[0].Str()) != (*items)[0].Str().size() ||
        (*items)[0].Str().empty()) {
      return "a variant holding a list must be written as [signature, value], got " + Describe(v);
    }
    inner = (*items)[0].Str();
    content = &(*items)[1];
  } else if (std::holds_alternative<bool>(v.v)) {
    inner = "b";
  } else if (auto* i = std::get_if<int64_t>(&v.v)) {
    inner = (*i >= INT32_MIN && *i <= INT32_MAX) ? "i" : "x";
  } else if (auto* u = std::get_if<uint64_t>(&v.v)) {
    inner = *u <= UINT32_MAX ? "u" : "t";
  } else if (std::holds_alternative<double>(v.v)) {
    inner = "d";
  } else {
    inner = "s";
  }
  if (sink.Open('v', inner) < 0) return "cannot open a variant";
  if (auto e = Encode(sink, inner, *content); !e.empty()) return e;
  return sink.Close() < 0 ? "cannot close a variant" : "";
}

std::string PutArray(Sink& sink, std::string_view element, const V& v) {
  auto* items = std::get_if<Vs>(&v.v);
  if (!items) return Mismatch("a" + std::string(element), v);
  if (sink.Open('a', std::string(element)) < 0) return "cannot open an array";
  for (const V& item : *items) {
    if (auto e = Encode(sink, element, item); !e.empty()) return e;
  }
  return sink.Close() < 0 ? "cannot close an array" : "";
}

// A structure "(...)" or a dictionary entry "{..}": a list with one item per member type.
std::string PutGroup(Sink& sink, std::string_view type, const V& v) {
  char kind = type.front() == '(' ? 'r' : 'e';
  std::string_view inner = type.substr(1, type.size() - 2);
  auto members = SplitTypes(inner);
  auto* items = std::get_if<Vs>(&v.v);
  if (!members || !items || items->size() != members->size()) return Mismatch(type, v);
  if (sink.Open(kind, std::string(inner)) < 0) return "cannot open a container";
  for (size_t k = 0; k < items->size(); ++k) {
    if (auto e = Encode(sink, (*members)[k], (*items)[k]); !e.empty()) return e;
  }
  return sink.Close() < 0 ? "cannot close a container" : "";
}

std::string Encode(Sink& sink, std::string_view type, const V& v) {
  switch (type.front()) {
    case 'a':
      return PutArray(sink, type.substr(1), v);
    case '(':
    case '{':
      return PutGroup(sink, type, v);
    case 'v':
      return PutVariant(sink, v);
    default:
      return PutBasic(sink, type.front(), v);
  }
}

std::string EncodeAll(Sink& sink, std::string_view signature, const Vs& values) {
  if (auto e = CheckSignature(signature); !e.empty()) return e;
  auto types = SplitTypes(signature);
  if (types->size() != values.size()) {
    return "signature \"" + std::string(signature) + "\" has " + std::to_string(types->size()) +
           " complete types but " + std::to_string(values.size()) + " values were given";
  }
  for (size_t k = 0; k < values.size(); ++k) {
    if (auto e = Encode(sink, (*types)[k], values[k]); !e.empty()) return e;
  }
  return "";
}

size_t GroupLength(std::string_view s, char close, size_t depth);

size_t TypeLength(std::string_view s, size_t depth) {
  if (s.empty() || depth > 64) return 0;
  char c = s.front();
  if (IsBasic(c) || c == 'v') return 1;
  if (c == 'a') {
    if (s.size() > 1 && s[1] == '{') {
      size_t n = GroupLength(s.substr(1), '}', depth + 1);
      return n ? n + 1 : 0;
    }
    size_t n = TypeLength(s.substr(1), depth + 1);
    return n ? n + 1 : 0;
  }
  if (c == '(') return GroupLength(s, ')', depth + 1);
  return 0;
}

// "(...)" with at least one member, or "{KV}" with a basic key and one value.
size_t GroupLength(std::string_view s, char close, size_t depth) {
  size_t pos = 1;
  size_t count = 0;
  while (pos < s.size() && s[pos] != close) {
    if (close == '}' && count == 0 && !IsBasic(s[pos])) return 0;
    size_t n = TypeLength(s.substr(pos), depth);
    if (n == 0) return 0;
    pos += n;
    ++count;
  }
  if (pos >= s.size() || count == 0) return 0;
  if (close == '}' && count != 2) return 0;
  return pos + 1;
}

int ReadBasic(sd_bus_message* m, char type, Vs& out) {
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
  } value{};
  int r = sd_bus_message_read_basic(m, type, &value);
  if (r < 0) return r;
  switch (type) {
    case 'y':
      out.emplace_back(uint64_t{value.y});
      break;
    case 'b':
      out.emplace_back(value.b != 0);
      break;
    case 'n':
      out.emplace_back(int64_t{value.n});
      break;
    case 'q':
      out.emplace_back(uint64_t{value.q});
      break;
    case 'i':
    case 'h':
      out.emplace_back(int64_t{value.i});
      break;
    case 'u':
      out.emplace_back(uint64_t{value.u});
      break;
    case 'x':
      out.emplace_back(value.x);
      break;
    case 't':
      out.emplace_back(value.t);
      break;
    case 'd':
      out.emplace_back(value.d);
      break;
    default:
      out.emplace_back(std::string(value.s ? value.s : ""));
      break;
  }
  return 0;
}

template <class Writer>
void WriteJson(Writer& w, const V& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int64(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.Uint64(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(x)) {
            w.Double(x);
          } else {
            w.Null();
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(x.data(), static_cast<rapidjson::SizeType>(x.size()));
        } else {
          w.StartArray();
          for (const V& item : x) WriteJson(w, item);
          w.EndArray();
        }
      },
      v.v);
}

// A rapidjson output stream that hands its text on in pieces (or drops it when there is no one
// to hand it to).
class PieceStream {
 public:
  using Ch = char;
  explicit PieceStream(const JsonPieces& out) : out_(out) {}
  void Put(char c) {
    if (!out_) return;
    buffer_.push_back(c);
    if (buffer_.size() >= kPiece) Flush();
  }
  void Flush() {
    if (out_ && !buffer_.empty()) out_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const JsonPieces& out_;
  std::string buffer_;
};

using PieceWriter = rapidjson::Writer<PieceStream>;

// Fixed-size types whose arrays the bus library hands over in one piece.
bool IsFixedArrayOf(const char* contents) {
  return contents && std::strlen(contents) == 1 && std::strchr("ynqiuxtd", contents[0]);
}

template <class T>
void WriteItems(PieceWriter& w, const void* items, size_t bytes) {
  for (size_t k = 0; k < bytes / sizeof(T); ++k) {
    T item;
    std::memcpy(&item, static_cast<const char*>(items) + k * sizeof(T), sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
      WriteJson(w, V(item));
    } else if constexpr (std::is_signed_v<T>) {
      WriteJson(w, V(int64_t{item}));
    } else {
      WriteJson(w, V(uint64_t{item}));
    }
  }
}

int StreamFixedArray(sd_bus_message* m, char type, PieceWriter& w) {
  const void* items = nullptr;
  size_t bytes = 0;
  int r = sd_bus_message_read_array(m, type, &items, &bytes);
  if (r < 0) return r;
  w.StartArray();
  switch (type) {
    case 'y':
      WriteItems<uint8_t>(w, items, bytes);
      break;
    case 'n':
      WriteItems<int16_t>(w, items, bytes);
      break;
    case 'q':
      WriteItems<uint16_t>(w, items, bytes);
      break;
    case 'i':
      WriteItems<int32_t>(w, items, bytes);
      break;
    case 'u':
      WriteItems<uint32_t>(w, items, bytes);
      break;
    case 'x':
      WriteItems<int64_t>(w, items, bytes);
      break;
    case 't':
      WriteItems<uint64_t>(w, items, bytes);
      break;
    default:
      WriteItems<double>(w, items, bytes);
      break;
  }
  w.EndArray();
  return 0;
}

// Writes the values of the current container as ReadValues would list them: each basic value
// through the same conversion, variants unwrapped, other containers as arrays.
int StreamValues(sd_bus_message* m, PieceWriter& w) {
  Vs one;
  for (;;) {
    char type;
    const char* contents;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    if (IsBasic(type)) {
      one.clear();
      if ((r = ReadBasic(m, type, one)) < 0) return r;
      WriteJson(w, one.front());
      continue;
    }
    if (type == SD_BUS_TYPE_ARRAY && IsFixedArrayOf(contents)) {
      if ((r = StreamFixedArray(m, contents[0], w)) < 0) return r;
      continue;
    }
    if ((r = sd_bus_message_enter_container(m, type, contents)) < 0) return r;
    const bool listed = type != SD_BUS_TYPE_VARIANT;
    if (listed) w.StartArray();
    if ((r = StreamValues(m, w)) < 0) return r;
    if (listed) w.EndArray();
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
}

}  // namespace

size_t CompleteTypeLength(std::string_view signature) {
  return TypeLength(signature, 0);
}

std::string CheckSignature(std::string_view signature) {
  if (signature.size() > 255) return "signature is longer than 255 characters";
  if (!SplitTypes(signature)) return "invalid D-Bus signature \"" + std::string(signature) + "\"";
  return "";
}

std::string CheckValues(std::string_view signature, const Vs& values) {
  NullSink sink;
  return EncodeAll(sink, signature, values);
}

std::string AppendValues(sd_bus_message* message, std::string_view signature, const Vs& values) {
  MessageSink sink(message);
  return EncodeAll(sink, signature, values);
}

int ReadValues(sd_bus_message* m, Vs& values) {
  for (;;) {
    char type;
    const char* contents;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    if (IsBasic(type)) {
      if ((r = ReadBasic(m, type, values)) < 0) return r;
      continue;
    }
    if ((r = sd_bus_message_enter_container(m, type, contents)) < 0) return r;
    Vs inner;
    if ((r = ReadValues(m, inner)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if (type == SD_BUS_TYPE_VARIANT && inner.size() == 1) {
      values.push_back(std::move(inner.front()));
    } else {
      values.emplace_back(std::move(inner));
    }
  }
}

std::string ToJson(const Vs& values) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  WriteJson(w, V(values));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace sim

namespace sim {

int StreamJson(sd_bus_message* message, const JsonPieces& out) {
  PieceStream stream(out);
  PieceWriter w(stream);
  w.StartArray();
  if (int r = StreamValues(message, w); r < 0) return r;
  w.EndArray();
  stream.Flush();
  return 0;
}

}  // namespace sim
