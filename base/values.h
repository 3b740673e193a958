#ifndef BASE_VALUES_H_
#define BASE_VALUES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/strings/string16.h"
#include "base/strings/string_piece.h"

namespace base {

class BinaryValue;
class DictionaryValue;
class ListValue;
class StringValue;

// A tree of JSON-like values. Plain data owned by one thread at a time: a
// dictionary built on one thread is handed over whole, never shared. A plain
// Value is the null value.
class Value {
 public:
  enum Type {
    TYPE_NULL = 0,
    TYPE_BOOLEAN,
    TYPE_INTEGER,
    TYPE_DOUBLE,
    TYPE_STRING,
    TYPE_BINARY,
    TYPE_DICTIONARY,
    TYPE_LIST,
  };

  static std::unique_ptr<Value> CreateNullValue();

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  virtual ~Value();

  Type GetType() const { return type_; }
  bool IsType(Type type) const { return type == type_; }

  // Typed access: true when this value is of (or, for an integer read as a
  // double, converts to) the asked type; out may be null. On false the out
  // value is untouched.
  virtual bool GetAsBoolean(bool* out_value) const;
  virtual bool GetAsInteger(int* out_value) const;
  virtual bool GetAsDouble(double* out_value) const;
  virtual bool GetAsString(std::string* out_value) const;
  virtual bool GetAsString(string16* out_value) const;
  virtual bool GetAsString(const StringValue** out_value) const;
  virtual bool GetAsBinary(const BinaryValue** out_value) const;
  virtual bool GetAsList(ListValue** out_value);
  virtual bool GetAsList(const ListValue** out_value) const;
  virtual bool GetAsDictionary(DictionaryValue** out_value);
  virtual bool GetAsDictionary(const DictionaryValue** out_value) const;

  // A new value of the same type and contents.
  virtual Value* DeepCopy() const;
  std::unique_ptr<Value> CreateDeepCopy() const;

  // Same type and equal contents.
  virtual bool Equals(const Value* other) const;
  static bool Equals(const Value* a, const Value* b);

 protected:
  explicit Value(Type type);

 private:
  Type type_;
};

// A boolean, a signed 32-bit integer or a double. A double that is not a
// finite number is stored as 0.0, so a tree never holds NaN or infinity.
class FundamentalValue : public Value {
 public:
  explicit FundamentalValue(bool in_value);
  explicit FundamentalValue(int in_value);
  explicit FundamentalValue(double in_value);
  ~FundamentalValue() override;

  bool GetAsBoolean(bool* out_value) const override;
  bool GetAsInteger(int* out_value) const override;
  bool GetAsDouble(double* out_value) const override;
  FundamentalValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  union {
    bool boolean_value_;
    int integer_value_;
    double double_value_;
  };
};

// UTF-8 text.
class StringValue : public Value {
 public:
  explicit StringValue(const std::string& in_value);
  explicit StringValue(const char* in_value);
  ~StringValue() override;

  const std::string& GetString() const { return value_; }

  bool GetAsString(std::string* out_value) const override;
  bool GetAsString(string16* out_value) const override;
  bool GetAsString(const StringValue** out_value) const override;
  StringValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  std::string value_;
};

// An owned block of bytes. Has no JSON form.
class BinaryValue : public Value {
 public:
  BinaryValue();
  BinaryValue(std::unique_ptr<char[]> buffer, size_t size);
  ~BinaryValue() override;

  static std::unique_ptr<BinaryValue> CreateWithCopiedBuffer(const char* buffer,
                                                             size_t size);

  size_t GetSize() const { return size_; }
  const char* GetBuffer() const { return buffer_.get(); }

  bool GetAsBinary(const BinaryValue** out_value) const override;
  BinaryValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  std::unique_ptr<char[]> buffer_;
  size_t size_;
};

// Owned values under string keys, kept in byte order of the keys. Methods
// taking a "path" read it as keys joined by "." ("video.fps" is the key fps
// of the dictionary under video); the WithoutPathExpansion forms take one
// literal key.
class DictionaryValue : public Value {
 public:
  DictionaryValue();
  ~DictionaryValue() override;

  bool HasKey(const std::string& key) const;
  size_t size() const { return dictionary_.size(); }
  bool empty() const { return dictionary_.empty(); }
  void Clear();

  // Stores under a path, creating (or replacing non-dictionary values with)
  // the dictionaries on the way. A null value is ignored.
  void Set(const std::string& path, std::unique_ptr<Value> in_value);
  void Set(const std::string& path, Value* in_value);  // takes ownership
  void SetBoolean(const std::string& path, bool in_value);
  void SetInteger(const std::string& path, int in_value);
  void SetDouble(const std::string& path, double in_value);
  void SetString(const std::string& path, const std::string& in_value);

  void SetWithoutPathExpansion(const std::string& key,
                               std::unique_ptr<Value> in_value);
  void SetWithoutPathExpansion(const std::string& key, Value* in_value);
  void SetDoubleWithoutPathExpansion(const std::string& key, double in_value);

  bool Get(const std::string& path, const Value** out_value) const;
  bool Get(const std::string& path, Value** out_value);
  bool GetWithoutPathExpansion(const std::string& key,
                               const Value** out_value) const;
  bool GetWithoutPathExpansion(const std::string& key, Value** out_value);
  bool GetBoolean(const std::string& path, bool* out_value) const;
  bool GetInteger(const std::string& path, int* out_value) const;
  // Integers convert.
  bool GetDouble(const std::string& path, double* out_value) const;
  bool GetString(const std::string& path, std::string* out_value) const;
  bool GetDictionary(const std::string& path,
                     const DictionaryValue** out_value) const;
  bool GetDictionary(const std::string& path, DictionaryValue** out_value);
  bool GetList(const std::string& path, const ListValue** out_value) const;
  bool GetList(const std::string& path, ListValue** out_value);
  bool GetDictionaryWithoutPathExpansion(
      const std::string& key, const DictionaryValue** out_value) const;
  bool GetDictionaryWithoutPathExpansion(const std::string& key,
                                         DictionaryValue** out_value);

  // Take the value out (into *out_value when given, else delete it).
  virtual bool Remove(const std::string& path,
                      std::unique_ptr<Value>* out_value);
  virtual bool RemoveWithoutPathExpansion(const std::string& key,
                                          std::unique_ptr<Value>* out_value);
  // Like Remove, and also removes dictionaries on the path that the removal
  // left empty.
  virtual bool RemovePath(const std::string& path,
                          std::unique_ptr<Value>* out_value);
  virtual void Swap(DictionaryValue* other);

  bool GetAsDictionary(DictionaryValue** out_value) override;
  bool GetAsDictionary(const DictionaryValue** out_value) const override;
  DictionaryValue* DeepCopy() const override;
  std::unique_ptr<DictionaryValue> CreateDeepCopy() const;
  bool Equals(const Value* other) const override;

  // Walks the entries in key order. The dictionary must not change while an
  // iterator is in use.
  class Iterator {
   public:
    explicit Iterator(const DictionaryValue& target);
    bool IsAtEnd() const { return it_ == target_.dictionary_.end(); }
    void Advance() { ++it_; }
    const std::string& key() const { return it_->first; }
    const Value& value() const { return *it_->second; }

   private:
    const DictionaryValue& target_;
    std::map<std::string, std::unique_ptr<Value>>::const_iterator it_;
  };

 private:
  std::map<std::string, std::unique_ptr<Value>> dictionary_;
};

// An ordered sequence of owned values.
class ListValue : public Value {
 public:
  typedef std::vector<std::unique_ptr<Value>>::const_iterator const_iterator;

  ListValue();
  ~ListValue() override;

  size_t GetSize() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  void Clear();

  // Replaces the element at index; past the end, pads with null values
  // first. False (and nothing stored) for a null value.
  bool Set(size_t index, Value* in_value);  // takes ownership
  bool Set(size_t index, std::unique_ptr<Value> in_value);

  bool Get(size_t index, const Value** out_value) const;
  bool Get(size_t index, Value** out_value);
  bool GetDictionary(size_t index, const DictionaryValue** out_value) const;
  bool GetDictionary(size_t index, DictionaryValue** out_value);

  virtual bool Remove(size_t index, std::unique_ptr<Value>* out_value);

  // A null value is ignored.
  void Append(std::unique_ptr<Value> in_value);
  void Append(Value* in_value);  // takes ownership
  void AppendBoolean(bool in_value);
  void AppendInteger(int in_value);
  void AppendDouble(double in_value);
  void AppendString(const std::string& in_value);

  virtual void Swap(ListValue* other);

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }

  bool GetAsList(ListValue** out_value) override;
  bool GetAsList(const ListValue** out_value) const override;
  ListValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  std::vector<std::unique_ptr<Value>> list_;
};

}  // namespace base

#endif  // BASE_VALUES_H_
