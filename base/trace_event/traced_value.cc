/*
 * Serialises values into a pickle as they arrive and builds a tree from them only when output is
 * wanted. ToBaseValue() replays the records in writing order with a stack of open containers,
 * whose top decides whether a key is to be read; the JSON text is made from that tree. Nothing is
 * checked while writing, so Set calls belong inside dictionaries and Append calls inside arrays,
 * or the reader falls out of step with the stream.
 */
#include "base/trace_event/traced_value.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/json/json_writer.h"
#include "base/trace_event/trace_event_memory_overhead.h"
#include "base/values.h"

namespace base::trace_event {

namespace {

constexpr char kTypeStartDict = '{';
constexpr char kTypeEndDict = '}';
constexpr char kTypeStartArray = '[';
constexpr char kTypeEndArray = ']';
constexpr char kTypeBool = 'b';
constexpr char kTypeInt = 'i';
constexpr char kTypeDouble = 'd';
constexpr char kTypeString = 's';
// Key forms: the address of a static name, or a copied text.
constexpr char kTypeCStr = '*';

// Fails when the stream has no bytes left, which is the normal end of the loop in ToBaseValue().
bool ReadTag(PickleIterator* it, char* tag) {
  const char* data = nullptr;
  if (!it->ReadBytes(&data, 1)) return false;
  *tag = *data;
  return true;
}

// Reads what either WriteKey() overload wrote. The form tag 's' also marks string values, but the
// two cannot be confused: a key is read only straight after the value or start tag of a dictionary
// entry.
bool ReadKey(PickleIterator* it, std::string* key) {
  char form = 0;
  if (!ReadTag(it, &form)) return false;
  if (form == kTypeCStr) {
    uint64_t address = 0;
    if (!it->ReadUInt64(&address)) return false;
    // The address means something only in the process that wrote it and while the name still
    // exists. A null address gives an empty key.
    const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
    *key = name ? name : "";
    return true;
  }
  return form == kTypeString && it->ReadString(key);
}

}  // namespace

TracedValue::TracedValue() = default;

TracedValue::~TracedValue() = default;

void TracedValue::WriteTag(char tag) { pickle_.WriteBytes(&tag, 1); }

void TracedValue::WriteKey(const char* name) {
  WriteTag(kTypeCStr);
  // Widened to 64 bits so that the stored width does not depend on the pointer size; ReadKey()
  // narrows it again.
  pickle_.WriteUInt64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)));
}

void TracedValue::WriteKey(const std::string& name) {
  WriteTag(kTypeString);
  pickle_.WriteString(name);
}

void TracedValue::EndDictionary() { WriteTag(kTypeEndDict); }
void TracedValue::EndArray() { WriteTag(kTypeEndArray); }

// SetInteger("a", 7) writes 'i', 7, '*' and the address of "a". The other scalar setters keep this
// order, and ToBaseValue() relies on it.
void TracedValue::SetInteger(const char* name, int value) {
  WriteTag(kTypeInt);
  pickle_.WriteInt(value);
  WriteKey(name);
}

void TracedValue::SetDouble(const char* name, double value) {
  WriteTag(kTypeDouble);
  pickle_.WriteDouble(value);
  WriteKey(name);
}

void TracedValue::SetBoolean(const char* name, bool value) {
  WriteTag(kTypeBool);
  pickle_.WriteBool(value);
  WriteKey(name);
}

void TracedValue::SetString(const char* name, const std::string& value) {
  WriteTag(kTypeString);
  pickle_.WriteString(value);
  WriteKey(name);
}

// The key comes before the children: "a" holding b = 1 is written as '{', key a, 'i', 1, key b,
// '}'.
void TracedValue::BeginDictionary(const char* name) {
  WriteTag(kTypeStartDict);
  WriteKey(name);
}

void TracedValue::BeginArray(const char* name) {
  WriteTag(kTypeStartArray);
  WriteKey(name);
}

// The std::string argument selects the WriteKey() overload that stores the text, so the caller's
// string may change or go away after the call.
void TracedValue::SetIntegerWithCopiedName(const std::string& name, int value) {
  WriteTag(kTypeInt);
  pickle_.WriteInt(value);
  WriteKey(name);
}

void TracedValue::SetDoubleWithCopiedName(const std::string& name, double value) {
  WriteTag(kTypeDouble);
  pickle_.WriteDouble(value);
  WriteKey(name);
}

void TracedValue::SetBooleanWithCopiedName(const std::string& name, bool value) {
  WriteTag(kTypeBool);
  pickle_.WriteBool(value);
  WriteKey(name);
}

void TracedValue::SetStringWithCopiedName(const std::string& name, const std::string& value) {
  WriteTag(kTypeString);
  pickle_.WriteString(value);
  WriteKey(name);
}

void TracedValue::BeginDictionaryWithCopiedName(const std::string& name) {
  WriteTag(kTypeStartDict);
  WriteKey(name);
}

void TracedValue::BeginArrayWithCopiedName(const std::string& name) {
  WriteTag(kTypeStartArray);
  WriteKey(name);
}

// No key is written. Inside a dictionary the reader would take the start of the next record for
// the key.
void TracedValue::AppendInteger(int value) {
  WriteTag(kTypeInt);
  pickle_.WriteInt(value);
}

void TracedValue::AppendDouble(double value) {
  WriteTag(kTypeDouble);
  pickle_.WriteDouble(value);
}

void TracedValue::AppendBoolean(bool value) {
  WriteTag(kTypeBool);
  pickle_.WriteBool(value);
}

void TracedValue::AppendString(const std::string& value) {
  WriteTag(kTypeString);
  pickle_.WriteString(value);
}

void TracedValue::BeginArray() { WriteTag(kTypeStartArray); }
void TracedValue::BeginDictionary() { WriteTag(kTypeStartDict); }

std::unique_ptr<Value> TracedValue::ToBaseValue() const {
  auto root = std::make_unique<DictionaryValue>();
  // The open containers, innermost last; the root is never closed by the
  // stream (a stray end is ignored).
  std::vector<Value*> stack = {root.get()};
  PickleIterator it(pickle_);
  char tag = 0;
  while (ReadTag(&it, &tag)) {
    if (tag == kTypeEndDict || tag == kTypeEndArray) {
      // Either end tag closes the innermost container, whatever its kind. A size of 1 means that
      // only the root is open.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    std::unique_ptr<Value> value;
    switch (tag) {
      case kTypeStartDict:
        value = std::make_unique<DictionaryValue>();
        break;
      case kTypeStartArray:
        value = std::make_unique<ListValue>();
        break;
      case kTypeBool: {
        bool b = false;
        // On a failed read the value in hand is dropped, and the entries already attached to the
        // root are returned.
        if (!it.ReadBool(&b)) return root;
        value = std::make_unique<FundamentalValue>(b);
        break;
      }
      case kTypeInt: {
        int i = 0;
        if (!it.ReadInt(&i)) return root;
        value = std::make_unique<FundamentalValue>(i);
        break;
      }
      case kTypeDouble: {
        double d = 0;
        if (!it.ReadDouble(&d)) return root;
        value = std::make_unique<FundamentalValue>(d);
        break;
      }
      case kTypeString: {
        std::string s;
        if (!it.ReadString(&s)) return root;
        value = std::make_unique<StringValue>(s);
        break;
      }
      default:
        // Only this class writes the stream: an unknown tag means it was
        // cut; keep what was read.
        return root;
    }
    Value* container = stack.back();
    // Noted before the move below empties value, because a new container still has to go on the
    // stack.
    Value* added = value.get();
    DictionaryValue* dict = nullptr;
    ListValue* list = nullptr;
    if (container->GetAsDictionary(&dict)) {
      std::string key;
      if (!ReadKey(&it, &key)) return root;
      // Without path expansion a key such as "a.b" stays one entry instead of becoming a
      // dictionary "a" that holds "b".
      dict->SetWithoutPathExpansion(key, std::move(value));
    } else if (container->GetAsList(&list)) {
      list->Append(std::move(value));
    }
    // Records that follow go into this container until its end tag pops it.
    if (tag == kTypeStartDict || tag == kTypeStartArray) stack.push_back(added);
  }
  return root;
}

void TracedValue::AppendAsTraceFormat(std::string* out) const {
  std::string json;
  JSONWriter::Write(*ToBaseValue(), &json);
  out->append(json);
}

void TracedValue::EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) {
  overhead->Add("TracedValue", pickle_.GetTotalAllocatedSize(), pickle_.size());
}

}  // namespace base::trace_event
