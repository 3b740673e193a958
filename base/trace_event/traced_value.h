#ifndef BASE_TRACE_EVENT_TRACED_VALUE_H_
#define BASE_TRACE_EVENT_TRACED_VALUE_H_

#include <memory>
#include <string>

#include "base/pickle.h"
#include "base/trace_event/trace_event_impl.h"

namespace base {
class Value;
}

namespace base::trace_event {

// A structured trace argument: a dictionary of named values, dictionaries
// and arrays, written as it is built into one flat byte stream (a tag byte,
// then the value, then, inside a dictionary, the key) instead of a tree of
// heap nodes. Built by one thread; once handed to an event it is only read.
//
// Keys given as `const char*` are kept by address: they must outlive the
// value (string literals). The *WithCopiedName forms copy the key.
// Begin/End calls must pair up; the value starts inside its root dictionary.
class TracedValue : public ConvertableToTraceFormat {
 public:
  TracedValue();

  void EndDictionary();
  void EndArray();

  void SetInteger(const char* name, int value);
  void SetDouble(const char* name, double value);
  void SetBoolean(const char* name, bool value);
  void SetString(const char* name, const std::string& value);
  void BeginDictionary(const char* name);
  void BeginArray(const char* name);

  void SetIntegerWithCopiedName(const std::string& name, int value);
  void SetDoubleWithCopiedName(const std::string& name, double value);
  void SetBooleanWithCopiedName(const std::string& name, bool value);
  void SetStringWithCopiedName(const std::string& name, const std::string& value);
  void BeginDictionaryWithCopiedName(const std::string& name);
  void BeginArrayWithCopiedName(const std::string& name);

  // Inside an array.
  void AppendInteger(int value);
  void AppendDouble(double value);
  void AppendBoolean(bool value);
  void AppendString(const std::string& value);
  void BeginArray();
  void BeginDictionary();

  // The tree the stream describes (a DictionaryValue at the root). A
  // stream cut short (unbalanced ends) yields what was read up to there.
  std::unique_ptr<Value> ToBaseValue() const;
  // The tree as JSON.
  void AppendAsTraceFormat(std::string* out) const override;
  // "TracedValue": the stream's allocated and used bytes.
  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) override;

 private:
  ~TracedValue() override;

  void WriteTag(char tag);
  void WriteKey(const char* name);
  void WriteKey(const std::string& name);

  Pickle pickle_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACED_VALUE_H_
