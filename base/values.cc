/*
 * Implements a tree of typed values: null, boolean, integer, double, string, binary, dictionary
 * and list. Containers own their children, while getters lend pointers that stay good only until
 * the child is replaced or removed. The base class refuses every GetAs read and subclasses
 * override the ones they can answer, so a typed lookup is a plain lookup followed by one such
 * read. Dictionary paths split at dots, except in the WithoutPathExpansion functions, which take
 * the key whole. Insertion refuses null pointers, so copying and comparing follow stored pointers
 * without checks.
 */
#include "base/values.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/strings/utf_string_conversions.h"

namespace base {

// ---- Value ----

Value::Value(Type type) : type_(type) {}
Value::~Value() = default;

std::unique_ptr<Value> Value::CreateNullValue() {
  return std::unique_ptr<Value>(new Value(TYPE_NULL));
}

// Each default read fails and leaves the output untouched, so a caller can try a type without
// knowing the real one.
bool Value::GetAsBoolean(bool*) const { return false; }
bool Value::GetAsInteger(int*) const { return false; }
bool Value::GetAsDouble(double*) const { return false; }
bool Value::GetAsString(std::string*) const { return false; }
bool Value::GetAsString(string16*) const { return false; }
bool Value::GetAsString(const StringValue**) const { return false; }
bool Value::GetAsBinary(const BinaryValue**) const { return false; }
bool Value::GetAsList(ListValue**) { return false; }
bool Value::GetAsList(const ListValue**) const { return false; }
bool Value::GetAsDictionary(DictionaryValue**) { return false; }
bool Value::GetAsDictionary(const DictionaryValue**) const { return false; }

Value* Value::DeepCopy() const {
  // Only the null value is a plain Value; every subclass overrides this.
  return new Value(TYPE_NULL);
}

// DeepCopy() is overridden, so the copy has the real type; the unique_ptr takes over its raw
// result.
std::unique_ptr<Value> Value::CreateDeepCopy() const {
  return std::unique_ptr<Value>(DeepCopy());
}

// Runs only for the plain null value, so any other null value matches. A null pointer does not.
bool Value::Equals(const Value* other) const {
  return other && other->IsType(TYPE_NULL);
}

// Two null pointers are equal; one alone never equals a value, not even a TYPE_NULL one.
bool Value::Equals(const Value* a, const Value* b) {
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  return a->Equals(b);
}

// ---- FundamentalValue ----

FundamentalValue::FundamentalValue(bool in_value)
    : Value(TYPE_BOOLEAN), boolean_value_(in_value) {}

FundamentalValue::FundamentalValue(int in_value)
    : Value(TYPE_INTEGER), integer_value_(in_value) {}

FundamentalValue::FundamentalValue(double in_value)
    : Value(TYPE_DOUBLE), double_value_(in_value) {
  // Infinity and NaN become 0.0. Without this a NaN would not equal its own copy in Equals().
  if (!std::isfinite(double_value_)) double_value_ = 0.0;
}

FundamentalValue::~FundamentalValue() = default;

bool FundamentalValue::GetAsBoolean(bool* out_value) const {
  // A null out_value only asks whether the type fits, as in the other GetAs overrides.
  if (!IsType(TYPE_BOOLEAN)) return false;
  if (out_value) *out_value = boolean_value_;
  return true;
}

bool FundamentalValue::GetAsInteger(int* out_value) const {
  if (!IsType(TYPE_INTEGER)) return false;
  if (out_value) *out_value = integer_value_;
  return true;
}

// The one widening read: an integer also answers as a double. The reverse fails, so GetAsInteger()
// refuses 3.0.
bool FundamentalValue::GetAsDouble(double* out_value) const {
  if (IsType(TYPE_DOUBLE)) {
    if (out_value) *out_value = double_value_;
    return true;
  }
  if (IsType(TYPE_INTEGER)) {
    if (out_value) *out_value = integer_value_;
    return true;
  }
  return false;
}

FundamentalValue* FundamentalValue::DeepCopy() const {
  // The type tells which member holds the value, and passing that member picks the constructor
  // that gives the copy the same type.
  switch (GetType()) {
    case TYPE_BOOLEAN:
      return new FundamentalValue(boolean_value_);
    case TYPE_INTEGER:
      return new FundamentalValue(integer_value_);
    case TYPE_DOUBLE:
      return new FundamentalValue(double_value_);
    case TYPE_NULL:
    case TYPE_STRING:
    case TYPE_BINARY:
    case TYPE_DICTIONARY:
    case TYPE_LIST:
      break;
  }
  return nullptr;  // a fundamental value has one of the three types above
}

bool FundamentalValue::Equals(const Value* other) const {
  // Types must match exactly, although GetAsDouble() widens: integer 1 and double 1.0 are unequal.
  if (!other || other->GetType() != GetType()) return false;
  switch (GetType()) {
    case TYPE_BOOLEAN: {
      bool lhs, rhs;
      // lhs and rhs start unset; the && order compares them only after both reads have filled
      // them.
      return GetAsBoolean(&lhs) && other->GetAsBoolean(&rhs) && lhs == rhs;
    }
    case TYPE_INTEGER: {
      int lhs, rhs;
      return GetAsInteger(&lhs) && other->GetAsInteger(&rhs) && lhs == rhs;
    }
    case TYPE_DOUBLE: {
      double lhs, rhs;
      return GetAsDouble(&lhs) && other->GetAsDouble(&rhs) && lhs == rhs;
    }
    case TYPE_NULL:
    case TYPE_STRING:
    case TYPE_BINARY:
    case TYPE_DICTIONARY:
    case TYPE_LIST:
      break;
  }
  return false;
}

// ---- StringValue ----

StringValue::StringValue(const std::string& in_value)
    : Value(TYPE_STRING), value_(in_value) {}

// std::string must not be built from a null pointer, so null becomes an empty string.
StringValue::StringValue(const char* in_value)
    : Value(TYPE_STRING), value_(in_value ? in_value : "") {}

StringValue::~StringValue() = default;

bool StringValue::GetAsString(std::string* out_value) const {
  if (out_value) *out_value = value_;
  return true;
}

// Converts the stored UTF-8 on every call; no UTF-16 copy is kept.
bool StringValue::GetAsString(string16* out_value) const {
  if (out_value) *out_value = UTF8ToUTF16(value_);
  return true;
}

// Lends the value itself, so a reader avoids a copy but must not outlive it. Equals() uses this to
// compare in place.
bool StringValue::GetAsString(const StringValue** out_value) const {
  if (out_value) *out_value = this;
  return true;
}

StringValue* StringValue::DeepCopy() const { return new StringValue(value_); }

bool StringValue::Equals(const Value* other) const {
  if (!other || other->GetType() != GetType()) return false;
  const StringValue* rhs = nullptr;
  return other->GetAsString(&rhs) && rhs->value_ == value_;
}

// ---- BinaryValue ----

BinaryValue::BinaryValue() : Value(TYPE_BINARY), size_(0) {}

// Takes over the buffer. size must not exceed its length, since copying and comparing read that
// many bytes.
BinaryValue::BinaryValue(std::unique_ptr<char[]> buffer, size_t size)
    : Value(TYPE_BINARY), buffer_(std::move(buffer)), size_(size) {
  if (!buffer_) size_ = 0;
}

BinaryValue::~BinaryValue() = default;

std::unique_ptr<BinaryValue> BinaryValue::CreateWithCopiedBuffer(
    const char* buffer, size_t size) {
  // Empty input still gets one byte, so the new value has a non-null buffer. The copy is skipped
  // then, so buffer may be null with size 0, as when DeepCopy() copies a value without a buffer.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), buffer, size);
  return std::make_unique<BinaryValue>(std::move(copy), size);
}

bool BinaryValue::GetAsBinary(const BinaryValue** out_value) const {
  if (out_value) *out_value = this;
  return true;
}

BinaryValue* BinaryValue::DeepCopy() const {
  return CreateWithCopiedBuffer(buffer_.get(), size_).release();
}

bool BinaryValue::Equals(const Value* other) const {
  if (!other || other->GetType() != GetType()) return false;
  const BinaryValue* rhs = nullptr;
  if (!other->GetAsBinary(&rhs) || rhs->size_ != size_) return false;
  // Sizes are equal here. For 0 either buffer may be null, which memcmp must not be given.
  return size_ == 0 || std::memcmp(buffer_.get(), rhs->buffer_.get(), size_) == 0;
}

// ---- DictionaryValue ----

DictionaryValue::DictionaryValue() : Value(TYPE_DICTIONARY) {}
DictionaryValue::~DictionaryValue() = default;

bool DictionaryValue::HasKey(const std::string& key) const {
  return dictionary_.count(key) != 0;
}

void DictionaryValue::Clear() { dictionary_.clear(); }

// Creates a dictionary for each missing step and stores the value under the last piece: on an
// empty dictionary, "a.b.c" makes "a", then "b" inside it, then sets "c". A null value returns
// before any step is created.
void DictionaryValue::Set(const std::string& path,
                          std::unique_ptr<Value> in_value) {
  if (!in_value) return;
  std::string::size_type start = 0;
  std::string::size_type dot;
  DictionaryValue* current = this;
  while ((dot = path.find('.', start)) != std::string::npos) {
    const std::string key = path.substr(start, dot - start);
    DictionaryValue* child = nullptr;
    // Also fails when the step exists with another type; that value is then destroyed and replaced
    // by the new dictionary.
    if (!current->GetDictionaryWithoutPathExpansion(key, &child)) {
      child = new DictionaryValue;
      // Ownership goes to current, which keeps the same object alive, so child stays usable for
      // the next step.
      current->SetWithoutPathExpansion(key, child);
    }
    current = child;
    start = dot + 1;
  }
  current->SetWithoutPathExpansion(path.substr(start), std::move(in_value));
}

// Takes ownership of the raw pointer. The typed setters below pass a new value straight to it.
void DictionaryValue::Set(const std::string& path, Value* in_value) {
  Set(path, std::unique_ptr<Value>(in_value));
}

void DictionaryValue::SetBoolean(const std::string& path, bool in_value) {
  Set(path, new FundamentalValue(in_value));
}
void DictionaryValue::SetInteger(const std::string& path, int in_value) {
  Set(path, new FundamentalValue(in_value));
}
void DictionaryValue::SetDouble(const std::string& path, double in_value) {
  Set(path, new FundamentalValue(in_value));
}
void DictionaryValue::SetString(const std::string& path,
                                const std::string& in_value) {
  Set(path, new StringValue(in_value));
}

// The key is not split, so "a.b" is one entry. Replacing an entry destroys the old value and ends
// any pointer lent to it.
void DictionaryValue::SetWithoutPathExpansion(const std::string& key,
                                              std::unique_ptr<Value> in_value) {
  if (!in_value) return;
  dictionary_[key] = std::move(in_value);
}

void DictionaryValue::SetWithoutPathExpansion(const std::string& key,
                                              Value* in_value) {
  SetWithoutPathExpansion(key, std::unique_ptr<Value>(in_value));
}

void DictionaryValue::SetDoubleWithoutPathExpansion(const std::string& key,
                                                    double in_value) {
  SetWithoutPathExpansion(key, new FundamentalValue(in_value));
}

// Splits like Set() but creates nothing: a missing step, or one that is not a dictionary, gives
// false and leaves out_value alone.
bool DictionaryValue::Get(const std::string& path,
                          const Value** out_value) const {
  std::string::size_type start = 0;
  std::string::size_type dot;
  const DictionaryValue* current = this;
  while ((dot = path.find('.', start)) != std::string::npos) {
    const DictionaryValue* child = nullptr;
    if (!current->GetDictionaryWithoutPathExpansion(
            path.substr(start, dot - start), &child))
      return false;
    current = child;
    start = dot + 1;
  }
  return current->GetWithoutPathExpansion(path.substr(start), out_value);
}

bool DictionaryValue::Get(const std::string& path, Value** out_value) {
  const Value* value = nullptr;
  if (!static_cast<const DictionaryValue*>(this)->Get(path, &value))
    return false;
  // Dropping const is allowed because this overload runs on a non-const dictionary, which owns the
  // value.
  if (out_value) *out_value = const_cast<Value*>(value);
  return true;
}

bool DictionaryValue::GetWithoutPathExpansion(const std::string& key,
                                              const Value** out_value) const {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return false;
  if (out_value) *out_value = it->second.get();
  return true;
}

bool DictionaryValue::GetWithoutPathExpansion(const std::string& key,
                                              Value** out_value) {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return false;
  if (out_value) *out_value = it->second.get();
  return true;
}

bool DictionaryValue::GetBoolean(const std::string& path,
                                 bool* out_value) const {
  const Value* value;
  // Get() must come first, because value is set only when it succeeds; the typed getters below
  // work the same way.
  return Get(path, &value) && value->GetAsBoolean(out_value);
}

bool DictionaryValue::GetInteger(const std::string& path,
                                 int* out_value) const {
  const Value* value;
  return Get(path, &value) && value->GetAsInteger(out_value);
}

bool DictionaryValue::GetDouble(const std::string& path,
                                double* out_value) const {
  const Value* value;
  return Get(path, &value) && value->GetAsDouble(out_value);
}

bool DictionaryValue::GetString(const std::string& path,
                                std::string* out_value) const {
  const Value* value;
  return Get(path, &value) && value->GetAsString(out_value);
}

bool DictionaryValue::GetDictionary(const std::string& path,
                                    const DictionaryValue** out_value) const {
  const Value* value;
  return Get(path, &value) && value->GetAsDictionary(out_value);
}

bool DictionaryValue::GetDictionary(const std::string& path,
                                    DictionaryValue** out_value) {
  Value* value;
  return Get(path, &value) && value->GetAsDictionary(out_value);
}

bool DictionaryValue::GetList(const std::string& path,
                              const ListValue** out_value) const {
  const Value* value;
  return Get(path, &value) && value->GetAsList(out_value);
}

bool DictionaryValue::GetList(const std::string& path, ListValue** out_value) {
  Value* value;
  return Get(path, &value) && value->GetAsList(out_value);
}

bool DictionaryValue::GetDictionaryWithoutPathExpansion(
    const std::string& key, const DictionaryValue** out_value) const {
  const Value* value;
  return GetWithoutPathExpansion(key, &value) &&
         value->GetAsDictionary(out_value);
}

bool DictionaryValue::GetDictionaryWithoutPathExpansion(
    const std::string& key, DictionaryValue** out_value) {
  Value* value;
  // False for an absent key and for a value of another type, two cases that Set() treats alike.
  return GetWithoutPathExpansion(key, &value) &&
         value->GetAsDictionary(out_value);
}

bool DictionaryValue::Remove(const std::string& path,
                             std::unique_ptr<Value>* out_value) {
  DictionaryValue* current = this;
  std::string key = path;
  // Splits at the last dot: for "a.b.c" it finds "a.b" and removes "c" there. Dictionaries left
  // empty stay, unlike with RemovePath().
  const std::string::size_type dot = path.rfind('.');
  if (dot != std::string::npos) {
    if (!GetDictionary(path.substr(0, dot), &current)) return false;
    key = path.substr(dot + 1);
  }
  return current->RemoveWithoutPathExpansion(key, out_value);
}

bool DictionaryValue::RemoveWithoutPathExpansion(
    const std::string& key, std::unique_ptr<Value>* out_value) {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end()) return false;
  // Moved out first, because the erase would destroy it. Without out_value it is freed on return.
  std::unique_ptr<Value> removed = std::move(it->second);
  dictionary_.erase(it);
  if (out_value) *out_value = std::move(removed);
  return true;
}

// Recurses one step per dot and prunes on the way back. If "a" holds only "b" and "b" only "c",
// removing "a.b.c" also removes "b" and then "a".
bool DictionaryValue::RemovePath(const std::string& path,
                                 std::unique_ptr<Value>* out_value) {
  const std::string::size_type dot = path.find('.');
  if (dot == std::string::npos)
    return RemoveWithoutPathExpansion(path, out_value);

  const std::string subdict_path = path.substr(0, dot);
  DictionaryValue* subdict = nullptr;
  if (!GetDictionaryWithoutPathExpansion(subdict_path, &subdict)) return false;
  const bool result = subdict->RemovePath(path.substr(dot + 1), out_value);
  // Tested after the inner call, so it sees deeper pruning. The erase destroys subdict, which must
  // not be used after it.
  if (result && subdict->empty())
    RemoveWithoutPathExpansion(subdict_path, nullptr);
  return result;
}

void DictionaryValue::Swap(DictionaryValue* other) {
  dictionary_.swap(other->dictionary_);
}

bool DictionaryValue::GetAsDictionary(DictionaryValue** out_value) {
  if (out_value) *out_value = this;
  return true;
}

bool DictionaryValue::GetAsDictionary(const DictionaryValue** out_value) const {
  if (out_value) *out_value = this;
  return true;
}

// The caller owns the result. Each child makes its own deep copy, so nested containers share
// nothing with the original.
DictionaryValue* DictionaryValue::DeepCopy() const {
  auto* result = new DictionaryValue;
  for (const auto& entry : dictionary_)
    result->dictionary_.emplace(entry.first, entry.second->CreateDeepCopy());
  return result;
}

std::unique_ptr<DictionaryValue> DictionaryValue::CreateDeepCopy() const {
  return std::unique_ptr<DictionaryValue>(DeepCopy());
}

bool DictionaryValue::Equals(const Value* other) const {
  if (!other || other->GetType() != GetType()) return false;
  const DictionaryValue* rhs = nullptr;
  other->GetAsDictionary(&rhs);
  auto lhs_it = dictionary_.begin();
  auto rhs_it = rhs->dictionary_.begin();
  // Walks both in step, which needs both to yield keys in the same order. The first difference
  // ends it.
  for (; lhs_it != dictionary_.end() && rhs_it != rhs->dictionary_.end();
       ++lhs_it, ++rhs_it) {
    if (lhs_it->first != rhs_it->first ||
        !lhs_it->second->Equals(rhs_it->second.get()))
      return false;
  }
  // Both must end together, or one is merely the start of the other.
  return lhs_it == dictionary_.end() && rhs_it == rhs->dictionary_.end();
}

// Points into target's own entries, so target must outlive it.
DictionaryValue::Iterator::Iterator(const DictionaryValue& target)
    : target_(target), it_(target.dictionary_.begin()) {}

// ---- ListValue ----

ListValue::ListValue() : Value(TYPE_LIST) {}
ListValue::~ListValue() = default;

void ListValue::Clear() { list_.clear(); }

bool ListValue::Set(size_t index, Value* in_value) {
  return Set(index, std::unique_ptr<Value>(in_value));
}

// Past the end the list grows: index 3 in a list of one adds null values at 1 and 2, then the new
// value at 3. Only a null in_value gives false.
bool ListValue::Set(size_t index, std::unique_ptr<Value> in_value) {
  if (!in_value) return false;
  if (index >= list_.size()) {
    while (list_.size() < index) list_.push_back(CreateNullValue());
    list_.push_back(std::move(in_value));
  } else {
    list_[index] = std::move(in_value);
  }
  return true;
}

bool ListValue::Get(size_t index, const Value** out_value) const {
  if (index >= list_.size()) return false;
  if (out_value) *out_value = list_[index].get();
  return true;
}

bool ListValue::Get(size_t index, Value** out_value) {
  if (index >= list_.size()) return false;
  if (out_value) *out_value = list_[index].get();
  return true;
}

bool ListValue::GetDictionary(size_t index,
                              const DictionaryValue** out_value) const {
  const Value* value;
  return Get(index, &value) && value->GetAsDictionary(out_value);
}

bool ListValue::GetDictionary(size_t index, DictionaryValue** out_value) {
  Value* value;
  return Get(index, &value) && value->GetAsDictionary(out_value);
}

bool ListValue::Remove(size_t index, std::unique_ptr<Value>* out_value) {
  if (index >= list_.size()) return false;
  std::unique_ptr<Value> removed = std::move(list_[index]);
  // Later elements move down by one, so the old index 1 becomes 0 after removing 0.
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
  if (out_value) *out_value = std::move(removed);
  return true;
}

// A null is dropped silently, which keeps list_ free of pointers that Equals() and DeepCopy()
// could not follow.
void ListValue::Append(std::unique_ptr<Value> in_value) {
  if (in_value) list_.push_back(std::move(in_value));
}

void ListValue::Append(Value* in_value) {
  Append(std::unique_ptr<Value>(in_value));
}

void ListValue::AppendBoolean(bool in_value) {
  Append(new FundamentalValue(in_value));
}
void ListValue::AppendInteger(int in_value) {
  Append(new FundamentalValue(in_value));
}
void ListValue::AppendDouble(double in_value) {
  Append(new FundamentalValue(in_value));
}
void ListValue::AppendString(const std::string& in_value) {
  Append(new StringValue(in_value));
}

void ListValue::Swap(ListValue* other) { list_.swap(other->list_); }

bool ListValue::GetAsList(ListValue** out_value) {
  if (out_value) *out_value = this;
  return true;
}

bool ListValue::GetAsList(const ListValue** out_value) const {
  if (out_value) *out_value = this;
  return true;
}

ListValue* ListValue::DeepCopy() const {
  auto* result = new ListValue;
  for (const auto& element : list_) result->list_.push_back(element->CreateDeepCopy());
  return result;
}

bool ListValue::Equals(const Value* other) const {
  if (!other || other->GetType() != GetType()) return false;
  const ListValue* rhs = nullptr;
  other->GetAsList(&rhs);
  // Equal sizes let one index serve both lists; order counts, so [1, 2] and [2, 1] differ.
  if (rhs->list_.size() != list_.size()) return false;
  for (size_t i = 0; i < list_.size(); ++i)
    if (!list_[i]->Equals(rhs->list_[i].get())) return false;
  return true;
}

}  // namespace base
